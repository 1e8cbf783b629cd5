/* Names a removal sets a file aside under, in the file's own folder.  A
 * removal renames the file it checked to a fresh name of this form (never
 * replacing anything), compares what stands there with the file it holds
 * open, and only then unlinks that name; a program saving the file by
 * rename meanwhile keeps its new file, and no object of ours is ever made
 * in a folder another user can write.  A removal cut short by a kill
 * leaves the file at such a name; the quarantine's start finds it there by
 * its content. */
#ifndef QORB_ASIDE_H
#define QORB_ASIDE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QORB_ASIDE_PREFIX ".qorb-aside."
#define QORB_ASIDE_RANDOM 12
/* The name and its NUL. */
#define QORB_ASIDE_NAME_MAX (sizeof QORB_ASIDE_PREFIX - 1 + QORB_ASIDE_RANDOM + 1)

/* A fresh name of the form, random letters and digits nobody can guess
 * ahead; 0 or -EIO. */
int qorb_aside_name(char out[QORB_ASIDE_NAME_MAX]);

/* Whether name is of the form (1) or not (0). */
int qorb_aside_is_name(const char *name);

/* Whether the regular file at name in dirfd, reached without following a
 * link, holds size bytes whose SHA-1 is sha1: 1 when it does, 0 when
 * nothing is there or something else is (another size or content, not a
 * regular file, a link), a negative errno when it cannot be told (no
 * memory, no descriptor, a read error). */
int qorb_aside_same_content(int dirfd, const char *name, uint64_t size, const uint8_t sha1[20]);

/* Moves from to to (folders open at from_dir, to_dir) with renameat2's
 * RENAME_NOREPLACE; where the file system has no such flag or the kernel
 * no such call, a link and an unlink, which never replace either (regular
 * files only; the old name goes only while it is still the file linked).
 * For putting a file back from an aside name at its own name; a move to
 * an aside name is qorb_move_aside's.
 * 0 or a negative errno (-ESTALE when the old name changed meanwhile). */
int qorb_move_noreplace(int from_dir, const char *from, int to_dir, const char *to);

/* Moves the name from to the fresh aside name (of qorb_aside_name) in the
 * same folder: renameat2's RENAME_NOREPLACE, or where there is no such
 * flag a plain rename once the aside name is found absent (never a link
 * and an unlink of the old name by name, which would lose a file saved at
 * it meanwhile).  0 or a negative errno (-EEXIST when the name is taken). */
int qorb_move_aside(int dir, const char *from, const char *aside);

/* The same for the regular file open at fd, read from its start. */
int qorb_aside_same_content_fd(int fd, uint64_t size, const uint8_t sha1[20]);

#ifdef __cplusplus
}
#endif

#endif /* QORB_ASIDE_H */
