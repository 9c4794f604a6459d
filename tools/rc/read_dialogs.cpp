// dialogs.txt: a dialog row, its control rows, "end"; words separated by
// blanks, texts quoted with \" and \\ escapes, "#" to the end of a line.

#include <map>

#include "tools/rc/lines.h"
#include "tools/rc/resource_files.h"

namespace rc {

namespace {

constexpr std::string_view limit_flag = "limit=";
constexpr std::string_view name_flag = "name=";

// Holds only a view of the line, so the line must outlive it. Copying one copies the position,
// which is how read_fields looks a word ahead without using it up.
struct Tokenizer {
    std::string_view rest;

    // Next word, or a quoted text with \" and \\ escapes. False at the end
    // of the line; error set for an unterminated quote.
    bool next(std::string& word, bool& quoted, std::string& error)
    {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        // "#" starts a comment only where a word would begin; inside a word, as in a#b, it is an
        // ordinary character. Here error stays untouched, which lets callers tell the end of the
        // line from a broken text.
        if (rest.empty() || rest.front() == '#')
            return false;
        word.clear();
        quoted = false;
        // A word may carry a quoted value after "=": name="Files".
        while (!rest.empty() && rest.front() != ' ' && rest.front() != '\t') {
            char c = rest.front();
            rest.remove_prefix(1);
            if (c != '"') {
                word += c;
                continue;
            }
            // Set by a quote anywhere in the word: name="Files" gives the word name=Files with
            // quoted true. An empty text "" gives an empty word and still returns true.
            quoted = true;
            bool closed = false;
            while (!rest.empty()) {
                char q = rest.front();
                rest.remove_prefix(1);
                if (q == '\\' && !rest.empty()) {
                    word += rest.front();
                    rest.remove_prefix(1);
                } else if (q == '"') {
                    closed = true;
                    break;
                } else {
                    word += q;
                }
            }
            if (!closed) {
                error = "unterminated text";
                return false;
            }
        }
        return true;
    }
};

const std::map<std::string_view, ControlClass>& class_names()
{
    // Built on the first call. The keys are views of string literals, which last as long as the
    // program.
    static const std::map<std::string_view, ControlClass> names = {
        {"text", ControlClass::static_text},   {"entry", ControlClass::entry_field},
        {"list", ControlClass::list_box},      {"combo", ControlClass::combo_box},
        {"button", ControlClass::push_button}, {"help", ControlClass::help_button},
        {"check", ControlClass::check_box},    {"icon", ControlClass::icon},
    };
    return names;
}

// Reads "ID [NAME] [TEXT] X Y W H" after a keyword; the text is quoted.
bool read_fields(Tokenizer& tok, int& id, std::string& id_name, std::string* text, UnitRect& rect,
                 std::string& error)
{
    std::string word;
    bool quoted = false;
    if (!tok.next(word, quoted, error) || quoted || !to_int(word, id)) {
        // The tokenizer's own message, such as an unterminated text, is more exact and is kept;
        // the general one is used only if there is none. The checks below do the same.
        if (error.empty())
            error = "expected an id";
        return false;
    }
    int unused = 0;
    // The name is optional, so it is tried on a copy, and tok moves on only if the word is neither
    // quoted nor a number. In "button 1 CTL_OK ..." CTL_OK is taken; in "dialog 100 10 10 200 80"
    // the copy meets 10, tok stays, and 10 is read again as x.
    if (Tokenizer ahead = tok; ahead.next(word, quoted, error) && !quoted && !to_int(word, unused)) {
        id_name = word;
        tok = ahead;
    }
    auto number = [&](int& v) {
        if (!tok.next(word, quoted, error) || quoted || !to_int(word, v)) {
            if (error.empty())
                error = "expected four numbers";
            return false;
        }
        return true;
    };
    // Null for a dialog row, whose title stands after the numbers and is read by read_dialogs; a
    // control has its text before them.
    if (text) {
        if (!tok.next(word, quoted, error) || !quoted) {
            if (error.empty())
                error = "expected a quoted text";
            return false;
        }
        *text = word;
    }
    // && reads the four in file order and stops at the first that fails, so error tells of that
    // one.
    return number(rect.x) && number(rect.y) && number(rect.width) && number(rect.height);
}

}  // namespace

// Id 0 stands for "no id of its own" and may occur many times in a dialog, so looking it up finds
// nothing rather than the first of them.
const ControlTemplate* DialogTemplate::control(int control_id) const
{
    if (control_id == 0)
        return nullptr;
    for (const ControlTemplate& c : controls)
        if (c.id == control_id)
            return &c;
    return nullptr;
}

bool read_dialogs(std::string_view text, std::vector<DialogTemplate>& out, Problem& problem)
{
    out.clear();
    // The dialog now being filled, or null between dialogs. It points into out, which is sound
    // because out grows only on a dialog row, and such a row is refused while open is set.
    DialogTemplate* open = nullptr;
    Lines lines(text);
    std::string_view line;
    std::string why;
    // Empties out, so a caller gets the whole file or nothing. The file name is left empty for the
    // caller to fill in.
    auto fail = [&](const std::string& message) {
        problem = {{}, lines.number(), message};
        out.clear();
        return false;
    };

    while (lines.next(line)) {
        Tokenizer tok{line};
        std::string word;
        bool quoted = false;
        // False means either a line with nothing on it or a broken text; why tells which.
        if (!tok.next(word, quoted, why)) {
            if (!why.empty())
                return fail(why);
            continue;  // blank or comment
        }

        if (word == "dialog") {
            if (open)
                return fail("dialog inside a dialog");
            DialogTemplate d;
            d.line = lines.number();
            if (!read_fields(tok, d.id, d.id_name, nullptr, d.rect, why))
                return fail(why);
            if (tok.next(word, quoted, why) && quoted)
                d.title = word;
            if (!why.empty())
                return fail(why);
            // Nothing may follow the title but blanks or a comment.
            if (tok.next(word, quoted, why) || !why.empty())
                return fail(why.empty() ? "'" + word + "' after the title" : why);
            for (const DialogTemplate& other : out)
                if (other.id == d.id)
                    return fail("dialog " + std::to_string(d.id) + " given twice");
            out.push_back(std::move(d));
            // Taken after the push, since d itself has been moved from and the vector may have
            // moved its elements.
            open = &out.back();
            continue;
        }
        if (word == "end") {
            if (!open)
                return fail("end without dialog");
            open = nullptr;
            continue;
        }

        // Looked up before the check for an open dialog, so a misspelt "dialog" is reported as an
        // unknown word rather than as a control outside a dialog.
        auto kind = class_names().find(word);
        if (kind == class_names().end())
            return fail("unknown control class '" + word + "'");
        if (!open)
            return fail("control outside a dialog");
        ControlTemplate c;
        c.line = lines.number();
        c.kind = kind->second;
        if (!read_fields(tok, c.id, c.id_name, &c.text, c.rect, why))
            return fail(why);
        // Ids need be unique only within their dialog, and 0 may repeat.
        if (c.id != 0 && open->control(c.id))
            return fail("control " + std::to_string(c.id) + " given twice");
        // Flags may come in any order; a limit or name given again replaces the one before.
        while (tok.next(word, quoted, why)) {
            if (word == "default") {
                c.is_default = true;
            } else if (word == "fixed") {
                c.fixed_pitch = true;
            } else if (word.starts_with(limit_flag)) {
                int limit = 0;
                // For "limit=32" the part after the six characters of the flag is "32". Zero and
                // negative limits are refused; with no flag c.limit stays empty, which is distinct
                // from every number.
                if (!to_int(std::string_view(word).substr(limit_flag.size()), limit) || limit <= 0)
                    return fail("bad limit '" + word + "'");
                // The quotes are gone from word by now, so quoted is what tells name="Files" from
                // a bare name=Files, which is an unknown flag.
                c.limit = limit;
            } else if (word.starts_with(name_flag) && quoted) {
                c.name = word.substr(name_flag.size());
            } else {
                return fail("unknown flag '" + word + "'");
            }
        }
        // The loop also ends on an unterminated text, so why must be looked at before the control
        // is kept.
        if (!why.empty())
            return fail(why);
        open->controls.push_back(std::move(c));
    }
    if (open)
        return fail("dialog " + std::to_string(open->id) + " has no end");
    return true;
}

}  // namespace rc
