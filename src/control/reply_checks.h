// What a dialogue reply must be, and what becomes of one that is not. A reply is taken only
// when it is wholly what its question accepts. A refused reply typed at the console is
// asked again, the rest of its line dropped; one given ahead (an argument, a response
// file) stops the run with its message and exit code 8 before the job writes anything,
// since every reply behind it would answer the wrong question.
#pragma once
#include <string>

#include "job/job.h"
#include "platform/status.h"

namespace morva {

// True when the reply is wholly a decimal number: an optional sign and digits, nothing
// else. *value gets it, held within int.
bool whole_number(const char* reply, int* value);

// The reply as a message names it: "" for the empty reply.
std::string named_reply(const char* reply);

// Refuses the reply the last question of the job took; the message (whole lines) goes to standard
// error. Given ahead, the run stops with exit code 8. Typed, the rest of its line is
// dropped and the caller asks again; with quiet_when_typed (a refusal the question has
// always made without a word) nothing is written then.
Status refuse_reply(Job& job, const std::string& message, bool quiet_when_typed = false);

// A refusal the question has always shown on standard output with a pause after it.
// Typed: the rest of the line is dropped, the message shown and the pause asked. Given
// ahead: the message goes to standard error and the run stops (exit 8), the pause unasked,
// as it would take the next reply.
Status refuse_reply_with_pause(Job& job, const char* message, const char* pause);

// Asks until the reply is wholly a number from low to high. what names the number in the
// refusal ("Record length 0 is out of range (1-4096).").
Result<int> ask_number(Job& job, const char* prompt, int low, int high, const char* what);

// Asks until the reply is one of the letters (case-blind) alone, or, when words are given
// (one for each letter, in upper case), the start of the letter's word ("FIX" for F[ixed]).
// Returns the letter in upper case. what ends the refusal ("x is not a record format (F,
// V or D).").
Result<int> ask_letter(Job& job, const char* prompt, const char* letters, const char* what, const char* const* words = nullptr);

}  // namespace morva
