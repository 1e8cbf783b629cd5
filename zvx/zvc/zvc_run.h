#ifndef ZVC_RUN_H
#define ZVC_RUN_H

#include <stdio.h>

#include <string>

#include "zvx_blob.h"

int zvc_main(int argc, char **argv);
/* Notes which descriptors are open: called before the program opens any,
 * so an output named by descriptor is one the caller handed in. */
void zvc_note_caller_descriptors(void);
/* A stop (SIGTERM, SIGINT, SIGHUP, SIGQUIT) removes the temporaries being
 * written before it ends the run; a file size limit fails the write. */
void zvc_remove_temporaries_on_stop(void);
std::string zvc_input_dir(const char *in);
std::string zvc_default_output(const char *in);
std::string zvc_rooted(const char *path);
/* A file being replaced: written through fp to a temporary made in the
 * folder (dirfd) of the file that its path leads to, renamed over that
 * file (leaf) by commit.  A device, a pipe or a file without a name is
 * written in place (tmp empty). */
struct zvc_replacement {
    std::string target;
    std::string leaf;
    std::string tmp;
    int dirfd = -1;
    std::string refusal; /* why a name was refused, when errno alone cannot say */
    FILE *fp = nullptr;
};
/* 0 and r ready for writing, or -1 with errno.  The folder is opened once
 * and a link on the way followed only when the caller or root owns it, or
 * (named only) the owner of the folder holding it.  named: the caller gave
 * the name, and a link there is followed as well; otherwise whatever stands
 * at the name, a link too, is replaced. */
int zvc_replace_open(const std::string &path, int named, zvc_replacement *r);
/* Whether the output path (named: given by the caller) and a name the
 * program keeps for itself are one file, by any spelling. */
int zvc_same_destination(const std::string &path, int named, const std::string &reserved);
/* Flushes, syncs and renames into place: 0, or -1 with the temporary gone
 * and the old file untouched. */
int zvc_replace_commit(zvc_replacement *r);
/* Closes and removes the temporary: the old file stays. */
void zvc_replace_abort(zvc_replacement *r);

/* Writes the blob to out (named: given by the caller); any failure is
 * reported and ends the run with status 1, leaving no partial file
 * behind. */
void zvc_write_output(const std::string &out, int named, zvx_config *cfg);

#endif
