/* The rule compiler's parse state and the routines its parts share. */
#ifndef ZVC_H
#define ZVC_H

#include <expat.h>
#include <openssl/bio.h>
#include <stdint.h>
#include <stdio.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zvx_blob.h"

#define ZVC_VERSION "12.6.0.5801"
#define ZVC_MAX_TYPES 256
#define ZVC_ERROR_LIMIT 10
/* One XML token (a tag with its attributes, a comment) or one piece of
 * text without a line end, at most: far above any real rule document (an
 * attribute listing 100 000 ports is under 1 MB), so that a hostile one is
 * refused before memory grows with it. */
#define ZVC_TOKEN_MAX (64 * 1024 * 1024)
/* Elements open at once: a rule document has a few levels, and expat keeps
 * every open element's name. */
#define ZVC_DEPTH_MAX 256

/* ---- process-wide flags (set by the command line) ---- */
extern int zvc_use_bio;
extern int zvc_is_guest;
extern FILE *zvc_statsfp;
extern int zvc_stdout;
/* Where the messages meant for standard output go: standard error when the
 * blob itself goes to standard output. */
extern FILE *zvc_infofp;
extern unsigned char trlower[256];
extern unsigned char trupper[256];
/* Errors beyond this count end the run; the fuzz target raises it. */
extern int zvc_error_limit;
/* 0: the pass returns -1 instead of ending the process after parse errors. */
extern int zvc_exit_on_errors;

/* ---- growable arrays: element size given at each call ---- */
struct zvc_array {
    uint8_t *data = nullptr;
    int capacity = 0;
    int count = 0;
};

/* Reports exhausted memory and ends the run with status 1. */
[[noreturn]] void zvc_out_of_memory(void);
void *xrealloc(void *mem, size_t size);
void grow(uint8_t **array, int *capacity, int *count, size_t elsize);
/* Appends one zeroed element and returns it. */
uint8_t *zvc_push(zvc_array *a, size_t elsize);
uint8_t *zvc_at(const zvc_array *a, int index, size_t elsize);
void zvc_array_free(zvc_array *a);

/* ---- maps ---- */
typedef std::map<std::string, int> smap;
typedef std::map<int, int> imap;
typedef std::map<std::pair<int, int>, const char *> fltmap;
int smap_add(smap *m, const char *text, int value);
int smap_find(const smap *m, const char *text);
int smap_del(smap *m, const char *text);
int imap_add(imap *m, int key, int value);
int imap_find(const imap *m, int key);
int fltmap_add(fltmap *m, int type, int number, const char *name);
const char *fltmap_find(const fltmap *m, int type, int number);

/* A run of application-type port records: {first index, count}. */
struct zvc_run {
    int first;
    int count;
};
struct zvc_pinfo;
int cmp_contype(const zvc_pinfo *ps, const zvc_run &a, const zvc_run &b);
struct zvc_run_less {
    const zvc_pinfo *ps;
    bool operator()(const zvc_run &a, const zvc_run &b) const { return cmp_contype(ps, a, b) < 0; }
};
typedef std::set<zvc_run, zvc_run_less> ctmap;
/* Inserts the run; returns NULL, or the equal run already present. */
const zvc_run *ctmap_add(ctmap *m, int first, int count);

/* ---- comparators over record bytes ---- */
int cmp_contype_rule(const void *a, const void *b);
int cmpfltdef(const void *a, const void *b);
int cmp_eventrule(const void *a, const void *b);
int cmp_pfrule(const void *a, const void *b);
int cmp_logrule(const void *a, const void *b);

/* ---- list references copied into packet rules and logging fields ---- */
struct listref {
    uint32_t first;
    uint32_t count;
};
struct iplistref {
    uint32_t mask_first;
    uint32_t mask_count;
    uint32_t range_first;
    uint32_t range_count;
};

/* ---- the control stack of if/for forms and of decoder frames ---- */
struct zvc_ctrl {
    int kind;  /* 37 if, 38 for; decoder frames 37, 38 while, 40, 42, 44, 46 */
    int label;
    int slot;  /* pending IFTHEN, -1 none */
    int symbol = 0; /* decoder frames: the label their kind-35 jumps name */
    int flags = 0;  /* decoder if: ZVC_FRAME_ELSE once its else was seen */
};
#define ZVC_FRAME_ELSE 1
#define ZVC_FRAME_CODE 2 /* an if or for of rule code, not a decoder frame */

/* ---- parser states ---- */
enum {
    ZVC_ST_TOP = 0, ZVC_ST_TYPEDEF = 1, ZVC_ST_CONTEXT = 2, ZVC_ST_FILTER = 3, ZVC_ST_ENGINE = 4,
    ZVC_ST_PACKETFILTER = 5, ZVC_ST_CONTYPE = 6, ZVC_ST_LOGPOLICY = 7, ZVC_ST_USERLIST = 9,
};

/* Element-context word bits. */
#define ZVC_CTX_NEST_MASK 0xFFFFu
#define ZVC_CTX_RULE (1u << 16)
#define ZVC_CTX_EVENT (1u << 17)
#define ZVC_CTX_TYPEDEF (1u << 18)
#define ZVC_CTX_CHOICE (1u << 19)
#define ZVC_CTX_LOOPEND (1u << 20)
#define ZVC_CTX_DEBUG (1u << 21)

/* Opcodes the pass itself emits or fixes up. */
enum { OP_NOP = 0, OP_BREAK = 1, OP_JUMP = 64, OP_IFTHEN = 65, OP_SYMJUMP = 66, OP_DRULE_ALLOC = 88,
       OP_DRULE_ADD = 98, OP_TABLE_NEXT = 120, OP_TABLE_ENDFOR = 121 };

/* The parse state: one per pass, reached by every handler. */
struct zvc_pinfo {
    XML_Parser parser = nullptr;
    zvx_config *cfg = nullptr;
    uint8_t *payload = nullptr;
    uint8_t *packet = nullptr;
    uint8_t *settings = nullptr; /* the header's settings_count word; slot i at word i + 1 */
    uint8_t *micro_count = nullptr;
    int errors = 0;

    /* pattern tags */
    zvc_array tag_rules[ZVX_PATTERN_TAGS];
    int tag_rule_count[ZVX_PATTERN_TAGS] = {};
    int tag_extra_rules[ZVX_PATTERN_TAGS] = {};
    int highest_tag = 0;
    int current_tag = 0;
    int tag_init_rules[ZVX_PATTERN_TAGS] = {};
    /* per tag: counter number -> index of the rule its counting continues
     * at (-1 none) */
    std::vector<int> tag_counter_rule[ZVX_PATTERN_TAGS];
    /* the compiled arrays of each tag's automaton, until the blob is written */
    std::vector<uint8_t> automata[ZVX_PATTERN_TAGS][ZVX_AUTOMATON_ARRAYS];

    /* filters */
    zvc_array filters;
    uint8_t uri_options[ZVX_URI_OPTIONS_SIZE] = {};
    uint32_t log_band_flags[9] = {};
    fltmap filter_names;
    std::deque<std::string> filter_name_pool; /* owners of fltmap's names: stable addresses */
    int filter_open = 0;
    int filter_rules = 0;
    int counter_expected = 0;
    int pending_counter = 0;
    int ext_patterns = 0;      /* extended patterns of the open filter */
    int rule_default_tag = 0;  /* the tag before the open rule, back at its end */
    int last_rule_tag = 0;     /* counter elements continue on it */
    int rule_continues = 0;    /* init and counter elements */
    int rule_is_init = 0;
    uint32_t filter_cmask = 0, filter_ctest = 0, filter_state = 255;

    /* application types */
    int ctype_count = 1;
    uint32_t ctype_filter_count[ZVC_MAX_TYPES] = {};
    uint32_t ctype_conn_vars[ZVC_MAX_TYPES] = {};
    uint32_t ctype_port_count[ZVC_MAX_TYPES] = {}; /* 32 bits: a u16 wrapped at 65536 ports */
    uint8_t ctype_dir[ZVC_MAX_TYPES] = {};
    uint32_t ctype_vport[ZVC_MAX_TYPES] = {};
    zvc_array port_records;
    zvc_array dynamic_ports; /* u32 pairs {zvm_id, virtual port} */
    uint32_t next_vport = 65537;
    smap dport_defined;
    smap dport_referenced;
    imap vport_ids;
    imap mgmt_types;
    ctmap contypes{zvc_run_less{this}};
    int type_first_rec = 0;
    int extend_dropped = 0;
    int cur_type = 0;

    /* string pools; offset 0 never names a string */
    uint8_t *pl_pool = nullptr;
    int pl_pool_len = 0;
    uint8_t *pk_pool = nullptr;
    uint32_t pk_pool_len = 0;

    /* rule-language tables */
    zvc_array ops;
    zvc_array decoder;
    zvc_array regexes;
    zvc_array scan_tables;
    zvc_array byte_sets;
    imap op_symbols;
    imap decoder_symbols;
    int global_var_count = 0;

    /* rule instruction language */
    std::string tag_names[ZVX_PATTERN_TAGS] = {"", "bwd", "uri", "uriquery", "setcount"};
    int tag_counters[ZVX_PATTERN_TAGS] = {}; /* counter numbers given by startcount */
    smap subs;        /* subroutine name -> first instruction */
    smap types;       /* decoder type name -> position after its header entry */
    smap events;      /* event name -> number */
    smap var_names;   /* every variable name: names are unique across kinds */
    smap global_var_index;
    smap conn_var_index;
    smap conn_var_type;

    /* decoder type language */
    int byte_order = 0;      /* 0 none, 1 little-endian, 3 big-endian */
    int loop_start = 0;      /* position after the open loop entry, 0 none */
    int choice_pos = 0;      /* position of the open choice's entry */
    int exec_entry = -1;     /* code entry of the open exec block */
    int exec_first_op = 0;
    int next_decoder_symbol = -1; /* symbols count down: never a position */

    /* firewall collections */
    zvc_array log_rules;
    zvc_array interfaces;
    imap iface_map;
    int highest_iface = 0;
    zvc_array pfrules;
    zvc_array ip_masks;
    zvc_array ip_ranges;
    zvc_array port_ranges;
    zvc_array macs;
    zvc_array users;
    zvc_array processes;
    zvc_array schedules;
    zvc_array contexts;
    smap context_names;
    imap context_ids;
    int cur_context = -1;
    std::vector<std::string> event_names;
    zvc_array event_rules;
    uint8_t bytemap[2][ZVX_BYTEMAP_SIZE] = {};
    uint8_t *micro[2] = {nullptr, nullptr}; /* [0] direction 1, [1] direction 0 */

    /* system-setting values kept outside the header */
    std::string agent_ports, manager_ports;
    int has_agent_ports = 0, has_manager_ports = 0;
    int security_posture = 0;
    int failure_mode = 0;
    int log_rules_mask = 0;
    int ignore_status[3] = {};
    int force_dhcp_dns = 2;
    int force_icmp = 1;
    int agent_covered = 0, manager_covered = 0;
    int udp_stateless = 0;
    int is_adv_fw = 0;

    /* named lists by id, and the firewall records being built */
    std::map<int, iplistref> ip_lists;
    std::map<int, listref> port_lists, mac_lists, process_lists, user_lists;
    imap schedule_ids;
    std::map<std::pair<std::string, int>, int> id_lines; /* {kind, id} -> line of its definition */
    int cur_pfrule = -1;    /* -1: none, or removed in guest mode */
    int cur_logrule = -1;
    int userlist_open = 0;
    int userlist_first = 0;
    int userlist_id = 0;
    int userlist_has_id = 0;
    int hackICMP = 0;       /* the rule's Flags child drops its ICMP match */
    int engine_depth = 0;   /* elements open inside PacketEngine that keep its state */
    int fw_depth = 0;       /* elements open inside a PacketFilter, LoggingPolicy or UserList */

    /* front end */
    uint32_t ctx_flags = 0;
    int state = ZVC_ST_TOP;
    int skip_depth = 0; /* inside an element refused as a whole */
    std::string pending;
    int boundary = 0;
    int rule_first_op = 0;
    int jump_target = 0;
    std::vector<zvc_ctrl> ctrl;
    int next_op_symbol = -1; /* labels of if and for count down: never an index */
    int fwd_start = 0;

    /* lines for the errors found after the parse: each names the element
     * it concerns rather than the document's last line */
    int report_line = 0;               /* when set, the line errors and notes give */
    int ctype_line[ZVC_MAX_TYPES] = {}; /* the last element of each application type */
    int root_line = 0, engine_line = 0;
    int syntax_failed = 0;             /* the document is no XML: reported once */
    int token_refused = 0;             /* a text longer than ZVC_TOKEN_MAX was refused */
    int element_depth = 0;             /* elements open, the document's root among them */
    std::string list_item;             /* the list item being read, named by its errors */

    /* names for messages */
    std::string filter_name, apptype_name, context_name;
    int has_filter_name = 0, has_apptype_name = 0, has_context_name = 0;
    int rule_number = 0;
};

/* ---- diagnostics ---- */
void errf(zvc_pinfo *ps, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Ends a code block: a jump of it that lands past its last instruction is
 * refused, and the next block starts its own count. */
void zvc_check_jumps(zvc_pinfo *ps);

/* The list item being read, for the errors reported while the scope lasts
 * to name. */
struct item_scope {
    zvc_pinfo *ps;
    item_scope(zvc_pinfo *p, const std::string &item) : ps(p) { ps->list_item = item; }
    ~item_scope() { ps->list_item.clear(); }
};
void notef(zvc_pinfo *ps, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void vq_panic(void);
void vq_warn(const char *fmt, ...);
void VQ_Fingerprint_Debug(const char *fmt, ...);
void produce_output(void *ignored, const void *data, size_t length, int enabled);

/* ---- small helpers ---- */
static inline void zvc_set_flag(uint8_t *byte, unsigned bit, int on)
{
    *byte = (uint8_t)(on ? *byte | bit : *byte & ~bit);
}
uint8_t *growops(zvc_pinfo *ps);
uint8_t *zvc_emit(zvc_pinfo *ps, int opcode, uint32_t a, uint32_t b);
int addstrn(uint8_t **pool, int *length, const void *bytes, int n);
int addstr_nt(zvc_pinfo *ps, const char *text);
int addpktstrn(uint8_t **pool, uint32_t *length, const void *bytes, int n);
int add_ctype(zvc_array *records, const uint8_t *record);
int getclass(int letter);
/* A state operand: a number read whole, or a state's name, which reads as 0. */
uint32_t get_state(zvc_pinfo *ps, const char *text);
int isIPv6(const char *text);
uint32_t vq_bitarray_set_bit(uint32_t *bits, unsigned n);
int ruleFilters3bPortList(zvc_pinfo *ps, const uint8_t *rule, const uint8_t *part, const char *ports);
/* One item of a comma-separated port list, from *p to the next comma or the
 * end: a number (base prefixes 0x and 0 read), nothing else, 0 to 65535.
 * *p moves past the item and its comma either way; 0 and the port, or -1. */
int zvc_read_port(const char **p, uint32_t *port);
/* The ports of a list; each bad item is a counted error with message. */
#define ZVC_PORT_LIST_ERROR "error in zvm port list"
std::vector<uint32_t> zvc_port_list(zvc_pinfo *ps, const char *list, const char *message);
int boolattr(const char *text);
/* An instruction's number operand, read whole or refused. */
uint32_t intattr(zvc_pinfo *ps, const char *text);
/* The blanks a number in an attribute may stand between. */
static inline int zvc_is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
/* Every numeric attribute of the document is read here: a number with its
 * base from its prefix (0x, 0), blanks around it, nothing else, from 0 to
 * max (the range of the field it goes to).  0 with *out set, or -1 after a
 * counted error naming the attribute and its value: a number that does not
 * fit is never stored cut or wrapped. */
int zvc_uint_attr(zvc_pinfo *ps, const char *attr, const char *value, uint32_t max, uint32_t *out);
/* The same for a signed field: a leading '-' is read when min is below 0. */
int zvc_int_attr(zvc_pinfo *ps, const char *attr, const char *value, int64_t min, int64_t max, int64_t *out);
/* The same for a 64-bit field. */
int zvc_u64_attr(zvc_pinfo *ps, const char *attr, const char *value, uint64_t max, uint64_t *out);
/* A 32-bit field that a document may write signed or unsigned (-1 for
 * "all"): -2147483648 to 4294967295, a negative number stored as its two's
 * complement. */
int zvc_i32_attr(zvc_pinfo *ps, const char *attr, const char *value, uint32_t *out);
/* The number at p inside a longer text (an address field, a port range):
 * digits of base (0: from the prefix, as strtoul) and nothing before them,
 * no sign, no blank.  0 with *out and *end (past the digits) set; -1 when no
 * digit leads, -2 when the number is above max (never cut or wrapped). */
int zvc_read_digits(const char *p, int base, uint64_t max, uint64_t *out, const char **end);
/* The numeric attributes of an element and their fields' ranges, ended by
 * a row without a name. */
struct zvc_numfield {
    const char *name;
    uint32_t max;
    int i32; /* read by zvc_i32_attr instead, max unused */
};
#define ZVC_NIBBLE_MAX 0xFu /* control mask and test: four bits each */
#define ZVC_U8_MAX 0xFFu
#define ZVC_U16_MAX 0xFFFFu
#define ZVC_U32_MAX 0xFFFFFFFFu
#define ZVC_ID_MAX 0x7FFFFFFFu /* ids and numbers kept as int */
/* A state: a number read as above, or a name (it begins with a letter),
 * which reads as 0. */
int zvc_state_attr(zvc_pinfo *ps, const char *attr, const char *value, uint32_t max, uint32_t *out);
/* 1 with *out set when attr is one of fields and its value fits, -1 after
 * the error when it does not, 0 when attr is none of them. */
int zvc_uint_field(zvc_pinfo *ps, const zvc_numfield *fields, const char *attr, const char *value, uint32_t *out);
int getFirstItemFromIdList(const char *text);

/* settings slots */
uint32_t zvc_setting(const zvc_pinfo *ps, int index);
void zvc_set_setting(zvc_pinfo *ps, int index, uint32_t value);

/* ---- the parts of the pass ---- */
BIO *zvc_crypto_setup(FILE *in);
void zvc_crypto_cleanup(BIO *chain);
int parsefilters(const char *dir, BIO *in, zvx_config *cfg);
/* Feeds the whole document from the chain to the pass's parser; a read or
 * deciphering failure ends the run. */
void zvc_parse_document(zvc_pinfo *ps, BIO *in);
void preload(zvc_pinfo *ps, const char *dir);
void zvc_pinfo_release(zvc_pinfo *ps);
zvc_pinfo *zvc_current_pinfo(void);

void start(void *ps, const XML_Char *name, const XML_Char **attrs);
void end(void *ps, const XML_Char *name);
void text(void *ps, const XML_Char *data, int len);
/* Ends the parse from inside a handler that refused the document after
 * reporting why: the rest of the input is no longer parsed. */
void zvc_stop_document(zvc_pinfo *ps);
/* Refuses every markup declaration, an external subset and any entity
 * skipped for want of one: each would add, grow or drop text that the
 * document does not show, and rules have no use for them. */
void zvc_refuse_declarations(zvc_pinfo *ps);
void zvc_parse_contype(zvc_pinfo *ps, const char *name, const char **attrs);
void zvc_end_contype(zvc_pinfo *ps);
void parse_system_setting(zvc_pinfo *ps, const char *name, const char **attrs);
void zvc_settings_defaults(uint8_t *header);
void override_system_settings(zvc_pinfo *ps);
void zvc_generate_rules(zvc_pinfo *ps);
void zvc_build_interfaces(zvc_pinfo *ps);

void zvc_pass_setup(zvc_pinfo *ps, zvx_config *cfg);
void zvc_fill_case_tables(void);
/* Generic-syntax instruction names, entered for the length of a pass. */
extern std::map<std::string, int> parsemap;

/* ---- rule instruction language ---- */
void processTextData(zvc_pinfo *ps);
int isreg(zvc_pinfo *ps, const char *text, int *number);
int get_tag(zvc_pinfo *ps, const char *text);
/* The value of a hexadecimal digit, -1 for any other character. */
int zvc_hexval(int c);
/* An edit string into the payload pool as a length byte and its bytes. */
int addprocstr(zvc_pinfo *ps, const char *text);
/* Hex byte pairs up to a '|': the length left (0 when no '|' came), -1 on
 * a bad pair, -2 when more than *count bytes; *count gets the bytes written. */
int hexpipe(const char *text, int length, uint8_t *out, int *count);
/* hexpipe with its errors reported, too_long the text of an overflow: the
 * length left after the closing '|', or -1. */
int zvc_hexpipe_reported(zvc_pinfo *ps, const char *text, int length, uint8_t *out, int *count,
                         const char *too_long);
/* The filter definition being parsed, NULL outside a filter. */
uint8_t *zvc_open_filter(zvc_pinfo *ps);
/* The rule record being parsed, NULL outside a rule. */
uint8_t *zvc_current_rule(zvc_pinfo *ps);

/* ---- decoder types and the children of application types ---- */
/* An attribute's value, NULL when the element does not carry it. */
const char *zvc_attr(const char **attrs, const char *name);
/* Reports every attribute not in known (a NULL-terminated list or NULL). */
void zvc_check_attrs(zvc_pinfo *ps, const char **attrs, const char *const *known);
void parseTypedef(zvc_pinfo *ps, const char *name, const char **attrs);
/* The end handler's decoder work before a closing: a deferred limit end
 * and the code entry of code text in a type. */
void zvc_typedef_before_closing(zvc_pinfo *ps);
/* Closes a decoder element; 0 when the name closes none. */
int zvc_end_typedef(zvc_pinfo *ps, const char *name);
void parseConType(zvc_pinfo *ps, const char *name, const char **attrs);
enum { ZVC_VAR_APPTYPE, ZVC_VAR_FILTER, ZVC_VAR_SUB };
void zvc_parse_var(zvc_pinfo *ps, const char **attrs, int where);
uint32_t zvc_dec_emit(zvc_pinfo *ps, uint32_t kind, uint32_t arg);

/* ---- payload filters, patterns and their automata ---- */
void parsePayloadFilter(zvc_pinfo *ps, const char *name, const char **attrs);
/* The control forms of rule code; 0 when name is none of them. */
int zvc_control_form(zvc_pinfo *ps, const char *name, const char **attrs);
void zvc_end_if(zvc_pinfo *ps);
void zvc_end_for(zvc_pinfo *ps);
/* The record at index of a tag's rule table, the table grown to hold it. */
uint8_t *zvc_rule_slot(zvc_pinfo *ps, int tag, int index);
/* Decodes the current rule's pattern text in place in the payload pool;
 * the chain length, or -1 after reporting an error. */
int parsepat(zvc_pinfo *ps, const char *text, int length, int chain, int chained);
/* Builds, compiles and hangs on the blob the automaton of one tag. */
void zvc_compile_tag(zvc_pinfo *ps, int tag);
void zvc_automata_release(zvc_pinfo *ps);

/* Later stages of the pass. */
int analyze_contypes(zvc_pinfo *ps);
int build_microtables(zvc_pinfo *ps);

/* A context by name ("context") or by id (any other attribute); its index
 * in the context table, or -1 after reporting it undefined. */
int find_context(zvc_pinfo *ps, const char *attr, const char *value);
/* Ends the compile at once with status 1; where the pass returns on
 * errors instead, the rest of the document is refused. */
void zvc_end_compile(zvc_pinfo *ps);

/* ---- address, port, MAC, user and process lists; schedules ---- */
/* Each returns the position after what it read, or NULL after reporting. */
const char *parseIpv4(zvc_pinfo *ps, const char *text, uint32_t *addr, uint32_t *mask);
const char *parseIpv6(zvc_pinfo *ps, const char *text, uint8_t addr[16], uint8_t mask[16]);
const char *parseIp(zvc_pinfo *ps, const char *text, uint8_t addr[16], uint8_t mask[16]);
void parseIpv4List(zvc_pinfo *ps, const char *text, iplistref *out);
void parsePortList(zvc_pinfo *ps, const char *text, listref *out);
void parseMacList(zvc_pinfo *ps, const char *text, listref *out);
void parseProcessList(zvc_pinfo *ps, const char *text, listref *out);
/* One User element of the open user list. */
void parseUserList(zvc_pinfo *ps, const char *name, const char **attrs);
/* 0 when all 168 hours are the same, 1 otherwise. */
int schedattr(zvc_pinfo *ps, const char *text, uint8_t out[ZVX_SCHEDULE_SIZE]);
/* IpList, PortList, MacList, ProgramList, UserList and Schedule; 0 for
 * any other element. */
int zvc_list_element(zvc_pinfo *ps, const char *name, const char **attrs);
/* Records the current line as where the id of a kind of named object (a
 * list, a schedule, an application type) is defined: true for its first
 * definition; false, with the line of that one in *earlier, for another. */
bool zvc_first_definition(zvc_pinfo *ps, const char *kind, int id, int *earlier);
/* zvc_first_definition for lists, schedules and user lists: 0, or -1 after
 * reporting the id as defined already, with the line of the first
 * definition. */
int zvc_claim_id(zvc_pinfo *ps, const char *kind, int id);
void zvc_end_userlist(zvc_pinfo *ps);

/* ---- packet filters ---- */
/* The address attributes of an endpoint, or of a logging field. */
struct zvc_ipattrs {
    const char *ip = nullptr, *mask = nullptr, *from = nullptr, *to = nullptr, *list_id = nullptr;
    const char *list_id_attr = "ipListId"; /* the attribute list_id came from, for messages */
    /* the attributes the others came from, for messages */
    const char *ip_attr = "ip", *mask_attr = "ipMask", *from_attr = "ipFrom", *to_attr = "ipTo";
};
/* A named list's id attribute; 1 with *id set, or 0 after reporting it. */
int zvc_list_id(zvc_pinfo *ps, const char *attr, const char *value, int *id);
/* 1 with *out set when the attributes name addresses, 0 otherwise. */
int parseEmbeddedIpList(zvc_pinfo *ps, const zvc_ipattrs *a, iplistref *out);
void parsePacketFilter(zvc_pinfo *ps, const char *name, const char **attrs);
void parsePacketRule(zvc_pinfo *ps, const char *name, const char **attrs);
void zvc_end_packetfilter(zvc_pinfo *ps);
/* 1 when an end tag closes an element nested in a packet-engine object
 * rather than the object itself. */
int zvc_end_firewall_child(zvc_pinfo *ps);

/* ---- logging policies ---- */
void zvc_start_logpolicy(zvc_pinfo *ps, const char **attrs);
/* One Field of the open logging policy. */
void parseLoggingPolicy(zvc_pinfo *ps, const char *name, const char **attrs);
void zvc_end_logpolicy(zvc_pinfo *ps);
void buildSimpleLoggingPolicy(zvc_pinfo *ps, int id, int priority, int protocol, int direction, uint32_t status_low,
                              uint32_t status_high, int flags);
/* The presets of logRules and the policies of ignoreStatus0..2. */
void zvc_preset_policies(zvc_pinfo *ps);

/* pfrule and endpoint offsets used by the generated rules */
#define PF_TYPE 0u
#define PF_ID 4u
#define PF_PROTO 8u
#define PF_PROTO2 10u
#define PF_IFMASK 12u
#define PF_FRAME 16u
#define PF_SCHEDULE 20u
#define PF_CONTEXT 28u
#define PF_ACTION 32u
#define PF_PRIORITY 36u
#define PF_SRC 40u
#define PF_DST 76u
#define PF_LOCAL_USERS 112u
#define PF_REMOTE_USERS 120u
#define PF_PROCESSES 128u
#define PF_ICMP_TYPE 136u
#define PF_ICMP_CODE 138u
#define PF_TCP_FLAGS 140u
#define PF_FLAGS 142u
#define PF_LOGFLAGS 143u
#define PF_LOG_INTERVAL 144u
#define EP_SIZE 36u
#define EP_IPS 0u   /* iplistref */
#define EP_PORTS 16u /* listref {u32 first, u32 count} */
#define EP_MACS 24u
#define EP_FLAGS 32u
#define PF_FLAG_NOT 0x01u
#define PF_FLAG_ANY 0x02u
#define PF_FLAG_ANYCODE 0x04u
#define PF_FLAG_PROTONOT 0x08u
#define PF_FLAG_FRAMENOT 0x10u
#define PF_FLAG_IN 0x20u
#define PF_FLAG_LOG 0x40u
#define PF_FLAG_TYPE1 0x80u
#define PF_LOG_FORM5 0x01u
#define PF_LOG_PCAP 0x02u
#define PF_LOG_DATA 0x04u
#define PF_LOG_FIRST_PDU 0x08u
#define PF_LOG_GENERATED 0x10u
#define EP_IP_NOT 0x01u
#define EP_MAC_NOT 0x02u
#define EP_PORT_NOT 0x04u
ZVX_STATIC_ASSERT(PF_LOG_INTERVAL + 8 == ZVX_PFRULE_SIZE, "pfrule size");
ZVX_STATIC_ASSERT(PF_DST + EP_SIZE + 24 == PF_ICMP_TYPE, "pfrule endpoints and list references");

/* zvx_rule offsets and flags */
#define RL_FILTER 0u
#define RL_TYPE 2u
#define RL_LENGTH 3u
#define RL_PATTERN 4u /* pool offset; event rules: event number */
#define RL_FIRST_OP 8u
#define RL_MIN 12u
#define RL_MAX 14u
#define RL_LEAD 16u
#define RL_TRAIL 17u
#define RL_GAP 18u
#define RL_EXT 19u
#define RL_CHAIN 20u
#define RL_POSMASK 24u
#define RL_CLASSMASK 28u
#define RL_STATE 32u
#define RL_COUNTER 34u
#define RL_CONTROL 36u /* cmask low nibble, ctest high nibble */
#define RL_FLAGS 37u
#define RL_MORE 38u
#define RL_ZERO 40u
#define RLF_OFFSET 0x01u
#define RLF_COUNT 0x02u
#define RLF_CASE 0x04u
#define RLF_INIT 0x08u /* in compiled runs: the last rule of its state */
#define RLF_PG 0x10u
#define RLF_SAMELEN 0x20u
#define RLF_TCP 0x40u
#define RLF_UDP 0x80u
#define RL_PATTERN_MAX 255 /* one-byte length fields */
#define RL_COUNTER_MAX 8191
ZVX_STATIC_ASSERT(RL_ZERO + 4 == ZVX_RULE_SIZE, "zvx_rule size");

/* list entries */
#define IPE_ADDR 0u
#define IPE_MASK 16u  /* the last address of a range entry */
#define IPE_FLAGS 32u
#define IPE_V6 0x01u
#define MAC_USED 0u
#define MAC_BYTES 2u
#define MAC_MAX_BYTES 7
#define SCHED_HOURS 168
ZVX_STATIC_ASSERT(IPE_FLAGS + 4 == ZVX_IPMASK_SIZE, "ipentry size");
ZVX_STATIC_ASSERT(MAC_BYTES + 8 == ZVX_MAC_SIZE, "macentry size");

/* logrule offsets */
#define LR_ID 0u
#define LR_PRIORITY 2u
#define LR_MEMORY 4u
#define LR_PDU 8u
#define LR_FLAGS 20u
#define LR_SLOTS 24u
#define LR_SLOT_COUNT 504u
#define LR_SLOT_SIZE 24u
#define LR_MAX_SLOTS 20
#define LR_FRAME 36u       /* inside slot 0 */
#define LR_PROTO 38u
#define LR_PROTO_FLAGS 39u /* bit 7 protocol given, bit 6 frame type given */
#define LR_SLOT0_BYTE16 40u
#define LR_PDU_GIVEN 0x01u
#define LR_SYSLOG 0x02u
#define LR_IGNORE 0x04u
#define LR_BYPASS 0x08u
#define LF_KIND 3u
#define LF_LOW 8u
#define LF_HIGH 12u
#define LF_LOW64 8u
#define LF_HIGH64 16u
ZVX_STATIC_ASSERT(LR_SLOTS + LR_MAX_SLOTS * LR_SLOT_SIZE == LR_SLOT_COUNT, "logrule slots");
ZVX_STATIC_ASSERT(LR_SLOT_COUNT + 8 == ZVX_LOGRULE_SIZE, "logrule size");

/* fltdef offsets */
#define FD_TYPE 0u
#define FD_NUMBER 2u
#define FD_INIT 4u
#define FD_ID 8u
#define FD_CONTEXT 12u
#define FD_IFACES 16u
#define FD_LOGFLAGS 24u
#define FD_FLAGS 25u
#define FD_SCHED 26u
#define FD_WIN_START 50u
#define FD_WIN_NOT 62u
#define FD_WIN_END 64u
#define FD_PDU_INTERVAL 80u
#define FD_POOL_BASE 88u
ZVX_STATIC_ASSERT(FD_POOL_BASE + 16 == ZVX_FLTDEF_SIZE, "fltdef size");

/* contype_rule offsets */
#define CT_FIRST 0u
#define CT_LAST 4u
#define CT_IFACES 8u
#define CT_IP 12u
#define CT_FLAGS 16u
#define CT_FLAGS2 17u
#define CT_ICMP 18u
#define CT_ID 20u
#define CT_TYPE 24u
#define CT_FWD 28u
#define CT_BWD 32u
#define CT_SSL 0x01u
#define CT_IN 0x02u
#define CT_TCP 0x04u
#define CT_UDP 0x08u
#define CT_ICMPF 0x10u
#define CT_UMKEY 0x80u
#define CT2_WIDE 0x01u
#define CT2_HTTPWQS 0x02u
ZVX_STATIC_ASSERT(CT_BWD + 4 == ZVX_CONTYPE_SIZE, "contype_rule size");

#endif
