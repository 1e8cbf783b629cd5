/* Bounds on the work a configuration document costs, beyond the bytes of
 * its body: parsing and converting a document takes about ten times its
 * body in memory, and every connection may do it at once.
 *
 * - Documents in work at once hold a share of CMD_DOC_WORK_BUDGET (their
 *   body's bytes) from before their parse until their objects are freed;
 *   one that does not fit waits for its turn, in arrival order, and one
 *   larger than the whole budget works alone.  Small documents still work
 *   side by side.
 * - One value of a document (an attribute's value or a text between two
 *   tags) is at most CMD_DOC_VALUE_MAX bytes: no setting needs more, and a
 *   document holding a larger one is refused before its parse. */
#ifndef CMD_DOC_WORK_H
#define CMD_DOC_WORK_H

#include <stddef.h>
#include <stdint.h>

#define CMD_DOC_WORK_BUDGET ((uint64_t)16 * 1024 * 1024)
#define CMD_DOC_VALUE_MAX ((size_t)4 * 1024 * 1024)

/* Holds a share of the budget for the life of the scope.  The wait ends
 * early when the command handler stops: held() is then false and the
 * document must not be worked on. */
class cmd_doc_work {
public:
    cmd_doc_work(const char *what, uint64_t bytes);
    ~cmd_doc_work();
    bool held() const { return held_; }

private:
    cmd_doc_work(const cmd_doc_work &) = delete;
    cmd_doc_work &operator=(const cmd_doc_work &) = delete;
    uint64_t bytes_;
    bool held_;
};

/* 0 when no value of the XML text passes CMD_DOC_VALUE_MAX, else -1 with
 * a line that names what (the command or file). */
int cmd_doc_check_values(const char *what, const uint8_t *text, size_t len);

/* The largest share held at once since the last call (for the benchmark
 * and tests), then reset to what is held now. */
uint64_t cmd_doc_work_peak_take(void);

#endif /* CMD_DOC_WORK_H */
