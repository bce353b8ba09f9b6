/*
 * Writes to standard error how a sort will order its text, and which keys or options may act
 * otherwise than they seem to. print_debug_notes takes the collation first, then the keys in turn,
 * then the characters that numbers use, and last the global options that no key took up, and sends
 * each finding through note. The options are only read. The locale is read from the process, so it
 * must be set before the call, or the notes describe another ordering.
 */
#include "pipeline/debug_notes.h"

#include <clocale>
#include <cstring>
#include <string>
#include <unistd.h>

namespace morva {

namespace {

void note(const std::string& text) {
    std::string line = std::string(pipe_program_name) + ": " + text + "\n";
    // One call carries the whole line with its newline. A failed write is passed over, so a closed
    // standard error stops neither the notes nor the caller.
    if (::write(2, line.data(), line.size()) < 0) {
    }
}

// Month order is not among these: print_debug_notes counts it with the orders that skip leading
// blanks, but not with those that read a decimal point.
bool numeric(const PipeKey& k) {
    return k.order == KeyOrder::numeric || k.order == KeyOrder::general_numeric || k.order == KeyOrder::human_numeric;
}

}  // namespace

void print_debug_notes(const PipeOptions& options) {
    const char* collate = std::setlocale(LC_COLLATE, nullptr);
    if (!collate || !std::strcmp(collate, "C") || !std::strcmp(collate, "POSIX"))
        note("text ordering performed using simple byte comparison");
    else
        note("text ordering performed using " + quoted(collate) + " sorting rules");

    bool any_numeric = false;
    for (size_t i = 0; i < options.keys.size(); ++i) {
        const PipeKey& k = options.keys[i];
        // Counted before the next line can pass the entry over, so the decimal point note comes
        // even when keys_given is false.
        any_numeric = any_numeric || numeric(k);
        if (!options.keys_given) continue;
        std::string number = std::to_string(i + 1);
        if (k.obsolete) {
            // Named by its fields alone, as the old form and as -k.
            std::string start = std::to_string(k.start_field);
            // Fields count from 0 here: start_field 1 with end_field 2 prints as '+1 -3' and,
            // counted from 1, as '-k 2,3'. A negative end_field is a key that runs to the line's
            // end.
            std::string end = k.end_field >= 0 ? std::to_string(k.end_field + 1) : "";
            note("obsolescent key '+" + start + (end.empty() ? "" : " -" + end) + "' used; consider '-k " +
                 std::to_string(k.start_field + 1) + (end.empty() ? "" : "," + end) + "' instead");
        }
        if (k.end_field >= 0 && k.end_field < k.start_field) {
            note("key " + number + " has zero width and will be ignored");
            continue;
        }
        // -k1.x,1.y counts characters of the line itself; elsewhere a position counted
        // from a field's start counts the blanks before it.
        bool implicit_blanks = numeric(k) || k.order == KeyOrder::month;
        bool line_offset = k.end_field == 0 && k.end_char != 0;
        // With neither 'b' given, '-k2' is noted, while '-k2n' is not, as a numeric key passes
        // over its leading blanks itself. '-k2.3n' is noted again: its start is counted from the
        // field's first blank.
        bool blanks = (!k.skip_start_blanks && (!implicit_blanks || k.start_char != 0)) ||
                      (!k.skip_end_blanks && k.end_char != 0);
        if (options.tab < 0 && !line_offset && blanks)
            note("leading blanks are significant in key " + number + "; consider also specifying 'b'");
        // '-k2n' has no end and is noted; '-k2,2n' (start_field 1, end_field 1) stays inside one
        // field.
        if (numeric(k) && (k.end_field < 0 || k.end_field > k.start_field))
            note("key " + number + " is numeric and spans multiple fields");
    }
    if (options.keys.empty() && numeric(options.global)) any_numeric = true;
    if (any_numeric) {
        // A field separator that numbers also use changes what a key spanning fields reads.
        const struct lconv* conv = std::localeconv();
        std::string point = conv->decimal_point && *conv->decimal_point ? conv->decimal_point : ".";
        std::string group = conv->thousands_sep ? conv->thousands_sep : "";
        bool basic_spans = false, general_spans = false;
        for (const PipeKey& k : options.keys) {
            if (!options.keys_given || !numeric(k) || !(k.end_field < 0 || k.end_field > k.start_field)) continue;
            if (k.order == KeyOrder::general_numeric) general_spans = true;
            else basic_spans = true;
        }
        std::string tab = options.tab >= 0 ? std::string(1, char(options.tab)) : "";
        // A separator that is also the decimal point is tested first, so it is never reported as a
        // group separator too.
        bool tab_is_point = !tab.empty() && tab == point;
        if (tab_is_point && (basic_spans || general_spans))
            note("field separator " + quoted(tab) + " is treated as a decimal point in numbers");
        else if (!tab.empty() && tab == group && basic_spans)
            note("field separator " + quoted(tab) + " is treated as a group separator in numbers");
        else
            note(std::string(tab_is_point ? "" : "note ") + "numbers use " + quoted(point) +
                 " as a decimal point in this locale");
    }
    // A global option no key has was given for nothing (but -r still reverses the last
    // comparison of whole lines).
    if (options.keys_given) {
        const PipeKey& g = options.global;
        // True when the global option is set and no key has it; one key that has it is enough for
        // false.
        auto none_has = [&](bool (*has)(const PipeKey&)) {
            for (const PipeKey& k : options.keys)
                if (has(k)) return false;
            return has(g);
        };
        std::string letters;
        // The letter stands for both ends of a key, so it is listed when either half went unused.
        if (none_has([](const PipeKey& k) { return k.skip_start_blanks; }) ||
            none_has([](const PipeKey& k) { return k.skip_end_blanks; }))
            letters += 'b';
        if (none_has([](const PipeKey& k) { return k.ignore == KeyIgnore::nondictionary; })) letters += 'd';
        if (none_has([](const PipeKey& k) { return k.fold_case; })) letters += 'f';
        if (none_has([](const PipeKey& k) { return k.has_g; })) letters += 'g';
        if (none_has([](const PipeKey& k) { return k.has_h; })) letters += 'h';
        if (none_has([](const PipeKey& k) { return k.ignore == KeyIgnore::nonprinting; })) letters += 'i';
        if (none_has([](const PipeKey& k) { return k.has_M; })) letters += 'M';
        if (none_has([](const PipeKey& k) { return k.has_n; })) letters += 'n';
        if (none_has([](const PipeKey& k) { return k.random; })) letters += 'R';
        if (none_has([](const PipeKey& k) { return k.version; })) letters += 'V';
        bool reverse = none_has([](const PipeKey& k) { return k.reverse; });
        // Stable and unique runs have no last comparison for -r to reverse, so there it joins the
        // ignored letters; otherwise it gets the note below.
        if (reverse && (options.stable || options.unique)) letters += 'r';
        if (!letters.empty())
            note(std::string(letters.size() > 1 ? "options '-" : "option '-") + letters +
                 (letters.size() > 1 ? "' are ignored" : "' is ignored"));
        if (reverse && !options.stable && !options.unique) note("option '-r' only applies to last-resort comparison");
    }
}

}  // namespace morva
