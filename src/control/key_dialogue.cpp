#include "control/key_dialogue.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "control/reply_checks.h"
#include "job/job.h"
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

const char* refusal_message(DbaseRefusal refusal) {
    return refusal == DbaseRefusal::memo_field ? memo_refusal : not_found_refusal;
}

const char* refusal_pause(DbaseRefusal refusal) {
    return refusal == DbaseRefusal::memo_field ? "\r\nPress RETURN to continue..." : "\r\nPress RETURN to try again...";
}

// A reply to a position question, wholly a number from 0 to 4096 (0 when done); -1 after
// refusing any other. what names the number in the refusal.
Result<int> position_reply(Job& job, const char* reply, const char* what) {
    int value = 0;
    if (!whole_number(reply, &value)) {
        MORVA_RETURN_IF_STOPPED(refuse_reply(job, named_reply(reply) + " is not a number.\n", reply[0] == 0));
        return -1;
    }
    if (value >= 0 && value <= largest_position) return value;
    MORVA_RETURN_IF_STOPPED(refuse_reply(job, std::string(what) + " " + reply + " is out of range (1-4096).\n", true));
    return -1;
}

}  // namespace

DbaseField look_up_dbase3_field(Job& job, const unsigned char* dbase_work_buffer, const char* name) {
    DbaseField field = find_dbase3_field(dbase_work_buffer, name);
    if (field.refusal != DbaseRefusal::none) {
        std::fputs(refusal_message(field.refusal), stdout);
        job.replies.next_pause(refusal_pause(field.refusal));
    }
    return field;
}

namespace {

// One answer for a dBase table: a position when it begins with a digit, else a field name.
Result<int> ask_dbase_field(Job& job, const unsigned char* dbase_header, const unsigned char* dbase_work_buffer, int* length,
                            char* type, const char* prompt) {
    const char* reply = nullptr;
    MORVA_ASSIGN_OR_RETURN(reply, job.replies.next_reply(prompt));
    bool dbase3 = is_dbase3_kind(dbase_header[0]);
    if (dbase3 && (reply[0] == 0 || reply[0] == '+' || reply[0] == '-')) {
        MORVA_RETURN_IF_STOPPED(refuse_reply(job, named_reply(reply) + " is not a field name or a starting position.\n", true));
        return -1;
    }
    char name[reply_line_size];
    copy_upper(name, reply);
    if (std::isdigit((unsigned char)name[0])) return position_reply(job, name, "Starting position");
    DbaseField field = dbase3 ? find_dbase3_field(dbase_work_buffer, name) : find_dbase2_field(dbase_header, name);
    if (field.position < 0) {
        if (dbase3)
            MORVA_RETURN_IF_STOPPED(refuse_reply_with_pause(job, refusal_message(field.refusal), refusal_pause(field.refusal)));
        else  // typed: asked again silently
            MORVA_RETURN_IF_STOPPED(refuse_reply(job, "No such field: " + named_reply(name) + ".\n", true));
        return -1;
    }
    *length = field.length;
    *type = field.type;
    return field.position;
}

}  // namespace

Result<int> ask_field_position(Job& job, const unsigned char* dbase_header, const unsigned char* dbase_work_buffer, int* length,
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
            MORVA_ASSIGN_OR_RETURN(position, ask_dbase_field(job, dbase_header, dbase_work_buffer, length, type, prompt));
        } else if (record_length == -1) {
            std::snprintf(prompt, sizeof prompt, "Field %5d\n\tEnter field number (from 1), 0 when done: ",
                          field_number);
            const char* reply = nullptr;
            MORVA_ASSIGN_OR_RETURN(reply, job.replies.next_reply(prompt));
            MORVA_ASSIGN_OR_RETURN(position, position_reply(job, reply, "Field number"));
            *length = -1;
        } else {
            std::snprintf(prompt, sizeof prompt,
                          "Field %5d\n\tEnter starting position (1-4096) or 0 when done: ", field_number);
            const char* reply = nullptr;
            MORVA_ASSIGN_OR_RETURN(reply, job.replies.next_reply(prompt));
            if (!whole_number(reply, &position)) {
                MORVA_RETURN_IF_STOPPED(refuse_reply(job, named_reply(reply) + " is not a number.\n", reply[0] == 0));
                continue;
            }
            if (position > largest_position || (record_length != 0 && position > record_length)) {
                MORVA_RETURN_IF_STOPPED(refuse_reply_with_pause(job, beyond_record, "\nPress RETURN to continue..."));
                continue;
            }
            if (position < 0) {
                MORVA_RETURN_IF_STOPPED(
                    refuse_reply(job, "Starting position " + std::string(reply) + " is out of range (1-4096).\n", true));
                continue;
            }
        }
        if (position >= 0 && position <= largest_position) return position;
    }
}

Result<char> ask_field_type(Job& job) {
    const char* reply = nullptr;
    MORVA_ASSIGN_OR_RETURN(reply, job.replies.next_reply("\tEnter field type(B,C,D,F,I,L,N,P,U,X,Y,Z or ? for help): "));
    int index = char_index(type_replies, (char)std::toupper((unsigned char)reply[0]));
    if (index >= 0 && reply[1] == 0) return type_codes[index];
    // "?" asks for the help; a reply whose first letter names no type has always had it
    // without a word.
    if (reply[0] != '?' || reply[1] != 0)
        MORVA_RETURN_IF_STOPPED(refuse_reply(job, 
            named_reply(reply) + " is not a field type (B, C, D, F, I, L, N, P, T, U, X, Y or Z).\n", index < 0));
    for (const char* line : type_help) std::puts(line);
    return (char)0;
}

Status ask_key_fields(Job& job, unsigned char* dbase_work_buffer) {
    job.params.key_count = 1;
    do {
        int length = 0;
        char type = 0;
        int position = 0;
        MORVA_ASSIGN_OR_RETURN(position, ask_field_position(job, job.params.dbase_header, dbase_work_buffer, &length, &type,
                                                            job.params.key_count, job.params.record_length));
        if (position == 0) {
            if (job.params.key_count > 1) break;
            // A sort or merge by no key would mix its records.
            MORVA_RETURN_IF_STOPPED(refuse_reply(job, "A job needs at least one key field.\n"));
            continue;
        }
        KeyField& key = job.params.key_table[job.params.key_count - 1];
        key.start = (int16_t)(position - 1);
        if (length == 0) {
            MORVA_ASSIGN_OR_RETURN(length, ask_number(job, "\tEnter field length (1-255): ", 1, 255, "Field length"));
        } else if (length < 0) {
            length = 255;  // a delimited field runs to its delimiter
        }
        key.length = (uint8_t)length;
        while (type == 0) MORVA_ASSIGN_OR_RETURN(type, ask_field_type(job));
        key.type = type;
        int sequence = 0;
        MORVA_ASSIGN_OR_RETURN(sequence, ask_letter(job, "\tEnter Sort sequence(A,D): ", "AD", "a sort sequence (A or D)."));
        key.sequence = (int16_t)(sequence == 'A' ? -1 : 1);
        ++job.params.key_count;
    } while (job.params.key_count <= max_key_fields);
    return Status::ok();
}

}  // namespace morva
