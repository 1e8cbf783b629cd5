/* Bounds on the work a configuration document costs, beyond the bytes of
 * its body: parsing and converting a document takes about ten times its
 * body in memory, and every connection may do it at once.
 *
 * - Documents in work at once hold a share of CMD_DOC_WORK_BUDGET (their
 *   body's bytes) from before their parse until their objects are freed;
 *   one that does not fit waits for its turn, in arrival order, and one
 *   larger than the whole budget works alone.  Small documents still work
 *   side by side.
 * - One value of a document (an attribute's value, a text between two
 *   nodes or a section of character data, found as the parser reads the
 *   markup) is at most CMD_DOC_VALUE_MAX bytes: no setting needs more, and
 *   a document holding a larger one is refused before its parse.
 * - The JSON and text bodies of the scan requests hold shares of the same
 *   budget, and a JSON request's entries are bounded before its parse.
 * - Work nested in a share (the stored machines that a global
 *   configuration applies again) is covered by it and never waits. */
#ifndef CMD_DOC_WORK_H
#define CMD_DOC_WORK_H

#include <stddef.h>
#include <stdint.h>

#define CMD_DOC_WORK_BUDGET ((uint64_t)16 * 1024 * 1024)
#define CMD_DOC_VALUE_MAX ((size_t)4 * 1024 * 1024)

/* Every connection thread works in an allocator arena of its own, which
 * keeps what a large document's work or body freed: forty of them would
 * keep forty documents' work.  A document or body of at least this many
 * bytes gives it back (cmd_doc_give_back) when it is done. */
#define CMD_DOC_TRIM_BYTES ((uint64_t)1024 * 1024)
void cmd_doc_give_back(void);
/* Sets the allocator's thresholds so that this holds; once, at the
 * module's start. */
void cmd_doc_memory_policy(void);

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

/* Entries (array items and object members) a JSON request may hold: a
 * scan request names at most this many files. */
#define CMD_DOC_JSON_ENTRIES_MAX ((size_t)256 * 1024)

/* 0 when the JSON text holds at most CMD_DOC_JSON_ENTRIES_MAX entries,
 * counted without parsing it, else -1 with a line that names what. */
int cmd_doc_check_json_entries(const char *what, const char *text);

/* The largest share held at once since the last call (for the benchmark
 * and tests), then reset to what is held now. */
uint64_t cmd_doc_work_peak_take(void);

#endif /* CMD_DOC_WORK_H */
