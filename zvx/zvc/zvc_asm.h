/* A command of the rule instruction language, split into its mnemonic and
 * operands: what the two halves of the assembler hand each other. */
#ifndef ZVC_ASM_H
#define ZVC_ASM_H

#include <stdint.h>

#include <string>

#include "zvc.h"

/* Operand types, a bit mask as the generic instructions' rows use it. */
#define ASM_NUM 1
#define ASM_STR 2
#define ASM_REG 4
#define ASM_TREG 8
/* Other text: a name for the operands that look one up, an error where a
 * number stands (no generic row takes it). */
#define ASM_NAME 16
#define ASM_MAX_OPERANDS 16

struct asm_operand {
    std::string text; /* a string's text without its quotes */
    uint32_t value = 0;
    int type = 0;
};

/* An operand that begins as a number (a digit or a sign) is read as one,
 * checked whole when the command is split; other text is a name
 * (ASM_NAME). */
static inline int asm_numeric(const char *text)
{
    return (*text >= '0' && *text <= '9') || *text == '-' || *text == '+';
}

struct asm_cmd {
    std::string mnemonic;
    asm_operand op[ASM_MAX_OPERANDS];
    int count = 0;
};

/* Appends the command's instruction (a few make several). */
void zvc_encode(zvc_pinfo *ps, const asm_cmd *cmd);

#endif
