#include "control/key_dialogue.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "control/reply_checks.h"
#include "job/parameters.h"
#include "job/reply_line.h"
#include "keys/compare.h"
#include "keys/dbase.h"

namespace morva {

namespace {

constexpr int largest_position = 4096;
const char* const beyond_record = "\nSorry, field starting position exceeds record length\n\n";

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

const char* const memo_refusal = "Sorry, I can't compare memo fields!\n";
const char* const not_found_refusal = "Sorry, I can't find the field!\n";

// Why a dBase III lookup was refused, and its pause.
void tell_dbase3_refusal(DbaseRefusal refusal, bool as_reply) {
    const char* message = refusal == DbaseRefusal::memo_field ? memo_refusal : not_found_refusal;
    const char* pause =
        refusal == DbaseRefusal::memo_field ? "\r\nPress RETURN to continue..." : "\r\nPress RETURN to try again...";
    if (as_reply) {
        refuse_reply_with_pause(message, pause);
    } else {
        std::fputs(message, stdout);
        next_pause(pause);
    }
}

// A reply to a position question, wholly a number from 0 to 4096 (0 when done); -1 after
// refusing any other. what names the number in the refusal.
int position_reply(const char* reply, const char* what) {
    int value = 0;
    if (!whole_number(reply, &value)) {
        refuse_reply(named_reply(reply) + " is not a number.\n", reply[0] == 0);
        return -1;
    }
    if (value >= 0 && value <= largest_position) return value;
    refuse_reply(std::string(what) + " " + reply + " is out of range (1-4096).\n", true);
    return -1;
}

}  // namespace

DbaseField look_up_dbase3_field(const unsigned char* dbase_work_buffer, const char* name) {
    DbaseField field = find_dbase3_field(dbase_work_buffer, name);
    if (field.refusal != DbaseRefusal::none) tell_dbase3_refusal(field.refusal, false);
    return field;
}

namespace {

// One answer for a dBase table: a position when it begins with a digit, else a field name.
int ask_dbase_field(const unsigned char* dbase_header, const unsigned char* dbase_work_buffer, int* length,
                    char* type, const char* prompt) {
    const char* reply = next_reply(prompt);
    bool dbase3 = is_dbase3_kind(dbase_header[0]);
    if (dbase3 && (reply[0] == 0 || reply[0] == '+' || reply[0] == '-')) {
        refuse_reply(named_reply(reply) + " is not a field name or a starting position.\n", true);
        return -1;
    }
    char name[reply_line_size];
    copy_upper(name, reply);
    if (std::isdigit((unsigned char)name[0])) return position_reply(name, "Starting position");
    DbaseField field = dbase3 ? find_dbase3_field(dbase_work_buffer, name) : find_dbase2_field(dbase_header, name);
    if (field.position < 0) {
        if (dbase3) tell_dbase3_refusal(field.refusal, true);
        else refuse_reply("No such field: " + named_reply(name) + ".\n", true);  // typed: asked again silently
        return -1;
    }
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
            position = position_reply(next_reply(prompt), "Field number");
            *length = -1;
        } else {
            std::snprintf(prompt, sizeof prompt,
                          "Field %5d\n\tEnter starting position (1-4096) or 0 when done: ", field_number);
            const char* reply = next_reply(prompt);
            if (!whole_number(reply, &position)) {
                refuse_reply(named_reply(reply) + " is not a number.\n", reply[0] == 0);
                continue;
            }
            if (position > largest_position || (record_length != 0 && position > record_length)) {
                refuse_reply_with_pause(beyond_record, "\nPress RETURN to continue...");
                continue;
            }
            if (position < 0) {
                refuse_reply("Starting position " + std::string(reply) + " is out of range (1-4096).\n", true);
                continue;
            }
        }
        if (position >= 0 && position <= largest_position) return position;
    }
}

char ask_field_type() {
    const char* reply = next_reply("\tEnter field type(B,C,D,F,I,L,N,P,U,X,Y,Z or ? for help): ");
    int index = char_index(type_replies, (char)std::toupper((unsigned char)reply[0]));
    if (index >= 0 && reply[1] == 0) return type_codes[index];
    // "?" asks for the help; a reply whose first letter names no type has always had it
    // without a word.
    if (reply[0] != '?' || reply[1] != 0)
        refuse_reply(named_reply(reply) + " is not a field type (B, C, D, F, I, L, N, P, T, U, X, Y or Z).\n",
                     index < 0);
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
        if (position == 0) {
            if (params.key_count > 1) break;
            refuse_reply("A job needs at least one key field.\n");  // a sort or merge by no key would mix its records
            continue;
        }
        KeyField& key = params.key_table[params.key_count - 1];
        key.start = (int16_t)(position - 1);
        if (length == 0) {
            length = ask_number("\tEnter field length (1-255): ", 1, 255, "Field length");
        } else if (length < 0) {
            length = 255;  // a delimited field runs to its delimiter
        }
        key.length = (uint8_t)length;
        while (type == 0) type = ask_field_type();
        key.type = type;
        int sequence = ask_letter("\tEnter Sort sequence(A,D): ", "AD", "a sort sequence (A or D).");
        key.sequence = (int16_t)(sequence == 'A' ? -1 : 1);
        ++params.key_count;
    } while (params.key_count <= max_key_fields);
    bind_key_compares();
}

}  // namespace morva
