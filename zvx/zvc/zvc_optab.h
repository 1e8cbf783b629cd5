#ifndef ZVC_OPTAB_H
#define ZVC_OPTAB_H

struct zvc_opinit {
    const char *name;
    int opcode;
};
struct zvc_parsetab {
    const char *name;
    int opcode;
    int argc;
    int types[3];
};

extern const zvc_opinit opinit_tab[];
extern const zvc_parsetab parsetab[];

#define ZVC_OPCHECK_SIZE 250
#define ZVC_OPBAR_SIZE 122

/* Per opcode: bit s set forbids it while the front end is in state s. */
extern int opbar[ZVC_OPBAR_SIZE];
/* Per opcode: marked when the instruction table has a row for it. */
extern int opcheck[ZVC_OPCHECK_SIZE];

#endif
