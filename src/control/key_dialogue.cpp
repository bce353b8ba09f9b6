#include "control/key_dialogue.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "job/parameters.h"
#include "job/reply_line.h"
#include "keys/compare.h"
#include "keys/dbase.h"

namespace morva {

namespace {

constexpr int largest_position = 4096;

const char* const type_help[] = {
    "I don't understand your answer.  Please specify: ",
    "\tB -- for a binary field.",
    "\tC -- for a character field.",
    "\tD -- for a double precision IEEE format floating number.",
    "\tF -- for a single precision IEEE format floating number.",
    "\tI -- for a  two byte binary integer.",
    "\tL -- for a four byte binary integer.",
    "\tN -- for an ASCII format numeric field (decimals allowed).",
    "\tP -- for an IBM Mainframe style Packed Decimal field.",
    "\tT -- for a dBase Logical (True or False) field.",
    "\tU -- for a character compare where case is ignored.",
    "\tX -- for user defined field type X.",
    "\tY -- for user defined field type Y.",
    "\tZ -- for user defined field type Z.",
    "\nRefer to documentation on user defined field types.",
};

// Type replies (first letter) and the codes they store; I and N are stored as 'H' and '9'.
const char type_replies[] = "BCDFILNPTUXYZ";
const char type_codes[] = "BCDFHL9PTUXYZ";

// A reply upper-cased into a buffer of the reply line's size, so a lookup may pause.
void copy_upper(char* copy, const char* reply) {
    size_t i = 0;
    for (; reply[i] && i < (size_t)reply_line_size - 1; ++i) copy[i] = (char)std::toupper((unsigned char)reply[i]);
    copy[i] = 0;
}

}  // namespace

DbaseField look_up_dbase3_field(const unsigned char* dbase_work_buffer, const char* name) {
    DbaseField field = find_dbase3_field(dbase_work_buffer, name);
    if (field.refusal == DbaseRefusal::memo_field) {
        std::fputs("Sorry, I can't compare memo fields!\n", stdout);
        next_pause("\r\nPress RETURN to continue...");
    } else if (field.refusal == DbaseRefusal::not_found) {
        std::fputs("Sorry, I can't find the field!\n", stdout);
        next_pause("\r\nPress RETURN to try again...");
    }
    return field;
}

namespace {

// One answer for a dBase table: a position when it begins with a digit, else a field name.
int ask_dbase_field(const unsigned char* dbase_header, const unsigned char* dbase_work_buffer, int* length,
                    char* type, const char* prompt) {
    const char* reply = next_reply(prompt);
    bool dbase3 = is_dbase3_kind(dbase_header[0]);
    if (dbase3 && (reply[0] == 0 || reply[0] == '+' || reply[0] == '-')) return -1;
    char name[reply_line_size];
    copy_upper(name, reply);
    if (std::isdigit((unsigned char)name[0])) return decimal_value(name);
    DbaseField field = dbase3 ? look_up_dbase3_field(dbase_work_buffer, name) : find_dbase2_field(dbase_header, name);
    if (field.position < 0) return -1;
    *length = field.length;
    *type = field.type;
    return field.position;
}

}  // namespace

int ask_field_position(const unsigned char* dbase_header, const unsigned char* dbase_work_buffer, int* length,
                       char* type, int field_number, int record_length) {
    char prompt[160];
    unsigned kind = dbase_header[0];
    for (;;) {
        *length = 0;
        *type = 0;
        int position = 0;
        if (is_dbase_kind(kind)) {
            std::snprintf(prompt, sizeof prompt,
                          "Field %5d\n\tEnter field name or starting position (1-4096),\n\t\t0 when done.",
                          field_number);
            position = ask_dbase_field(dbase_header, dbase_work_buffer, length, type, prompt);
        } else if (record_length == -1) {
            std::snprintf(prompt, sizeof prompt, "Field %5d\n\tEnter field number (from 1), 0 when done: ",
                          field_number);
            position = decimal_value(next_reply(prompt));
            *length = -1;
        } else {
            std::snprintf(prompt, sizeof prompt,
                          "Field %5d\n\tEnter starting position (1-4096) or 0 when done: ", field_number);
            position = decimal_value(next_reply(prompt));
            if (position > largest_position || (record_length != 0 && position > record_length)) {
                std::puts("\nSorry, field starting position exceeds record length\n");
                next_pause("\nPress RETURN to continue...");
                continue;
            }
        }
        if (position >= 0 && position <= largest_position) return position;
    }
}

char ask_field_type() {
    const char* reply = next_reply("\tEnter field type(B,C,D,F,I,L,N,P,U,X,Y,Z or ? for help): ");
    int index = char_index(type_replies, (char)std::toupper((unsigned char)reply[0]));
    if (index >= 0) return type_codes[index];
    for (const char* line : type_help) std::puts(line);
    return 0;
}

void ask_key_fields(unsigned char* dbase_work_buffer) {
    params.key_count = 1;
    do {
        int length = 0;
        char type = 0;
        int position = ask_field_position(params.dbase_header, dbase_work_buffer, &length, &type,
                                          params.key_count, params.record_length);
        if (position == 0) break;
        KeyField& key = params.key_table[params.key_count - 1];
        key.start = (int16_t)(position - 1);
        if (length == 0) {
            do {
                length = decimal_value(next_reply("\tEnter field length (1-255): "));
            } while (length < 1 || length > 255);
        } else if (length < 0) {
            length = 255;  // a delimited field runs to its delimiter
        }
        key.length = (uint8_t)length;
        while (type == 0) type = ask_field_type();
        key.type = type;
        const char* reply = nullptr;
        do {
            reply = next_reply("\tEnter Sort sequence(A,D): ");
        } while (char_index("AaDd", reply[0]) < 0);
        key.sequence = (int16_t)(std::toupper((unsigned char)reply[0]) == 'A' ? -1 : 1);
        ++params.key_count;
    } while (params.key_count <= max_key_fields);
    bind_key_compares();
}

}  // namespace morva
