// Keys in Qt's portable text, turned into the names of Qt's enumerators at
// build time, so that the program holds Qt::Key values and a misspelt key
// stops the build. The names are those QKeySequence::fromString reads
// (a test holds them against it); Qt reads them in any case.

#include <algorithm>
#include <cctype>

#include "tools/rc/resource_files.h"

namespace rc {

namespace {

// text is the spelling in the file, qt the enumerator. The modifiers carry "Qt::" already; the key
// tables do not, and read_key adds it.
struct Name {
    const char* text;
    const char* qt;
};

constexpr Name modifier_names[] = {
    {"Ctrl", "Qt::ControlModifier"}, {"Shift", "Qt::ShiftModifier"}, {"Alt", "Qt::AltModifier"},
    {"Meta", "Qt::MetaModifier"},    {"Num", "Qt::KeypadModifier"},
};

// Two spellings may give one enumerator, as Esc and Escape do, and key_names lists both. Single
// characters are not looked up here.
constexpr Name named_keys[] = {
    {"Space", "Key_Space"},     {"Esc", "Key_Escape"},       {"Escape", "Key_Escape"},
    {"Tab", "Key_Tab"},         {"Backtab", "Key_Backtab"},  {"Backspace", "Key_Backspace"},
    {"Return", "Key_Return"},   {"Enter", "Key_Enter"},      {"Ins", "Key_Insert"},
    {"Insert", "Key_Insert"},   {"Del", "Key_Delete"},       {"Delete", "Key_Delete"},
    {"Pause", "Key_Pause"},     {"Print", "Key_Print"},      {"SysReq", "Key_SysReq"},
    {"Clear", "Key_Clear"},     {"Home", "Key_Home"},        {"End", "Key_End"},
    {"Left", "Key_Left"},       {"Up", "Key_Up"},            {"Right", "Key_Right"},
    {"Down", "Key_Down"},       {"PgUp", "Key_PageUp"},      {"PgDown", "Key_PageDown"},
    {"Menu", "Key_Menu"},       {"Help", "Key_Help"},
};

// The printable characters other than letters and digits.
constexpr Name character_keys[] = {
    {"!", "Key_Exclam"},      {"\"", "Key_QuoteDbl"},    {"#", "Key_NumberSign"},   {"$", "Key_Dollar"},
    {"%", "Key_Percent"},     {"&", "Key_Ampersand"},    {"'", "Key_Apostrophe"},   {"(", "Key_ParenLeft"},
    {")", "Key_ParenRight"},  {"*", "Key_Asterisk"},     {"+", "Key_Plus"},         {",", "Key_Comma"},
    {"-", "Key_Minus"},       {".", "Key_Period"},       {"/", "Key_Slash"},        {":", "Key_Colon"},
    {";", "Key_Semicolon"},   {"<", "Key_Less"},         {"=", "Key_Equal"},        {">", "Key_Greater"},
    {"?", "Key_Question"},    {"@", "Key_At"},           {"[", "Key_BracketLeft"},  {"\\", "Key_Backslash"},
    {"]", "Key_BracketRight"}, {"^", "Key_AsciiCircum"}, {"_", "Key_Underscore"},   {"`", "Key_QuoteLeft"},
    {"{", "Key_BraceLeft"},   {"|", "Key_Bar"},          {"}", "Key_BraceRight"},   {"~", "Key_AsciiTilde"},
};

// Qt's function keys run from F1 to F35. key_enumerator and key_names both use this, so what is
// accepted and what is listed stay the same.
constexpr int function_keys = 35;

// The sizes must be compared first, as std::equal takes b to be at least as long as a. The casts
// are needed because tolower is undefined for a negative char.
bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The enumerator of one key without modifiers, or "".
std::string key_enumerator(std::string_view text)
{
    // One character is decided here and goes no further, so "F" alone is the letter and not a
    // function key without its number. "v" and "V" both give Key_V: case does not imply Shift.
    if (text.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(text[0]);
        if (std::isalnum(c))
            return std::string("Key_") + static_cast<char>(std::toupper(c));
        for (const Name& n : character_keys)
            if (text == n.text)
                return n.qt;
        return {};
    }
    for (const Name& n : named_keys)
        if (same_name(text, n.text))
            return n.qt;
    // "F12" is built up as 1, then 12, and gives Key_F12. "F0" and "F05" are refused for the
    // leading zero, "F1x" for the letter.
    if (text.size() >= 2 && (text[0] == 'F' || text[0] == 'f')) {
        int number = 0;
        for (char c : text.substr(1)) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return {};
            number = number * 10 + (c - '0');
            // Checked at each digit, so a long row of digits stops the loop well before number
            // could overflow.
            if (number > function_keys)
                return {};
        }
        if (number >= 1 && text[1] != '0')
            return "Key_F" + std::to_string(number);
    }
    return {};
}

}  // namespace

// Strips modifiers from the front of text, then takes all that is left as one key. The modifiers
// are kept in the order they were stripped, which for a combination is the order in the text.
std::optional<Key> read_key(std::string_view text)
{
    Key key;
    // Modifiers end at their "+"; what is left is the key, which may itself
    // be "+" (Ctrl++).
    for (bool more = true; more;) {
        // One pass tries the table in its own order, so "Ctrl+Shift+v" is done in one, while
        // "Shift+Ctrl+v" loses Shift in the first pass and Ctrl in the second. The loop ends after
        // a pass that strips nothing.
        more = false;
        for (const Name& m : modifier_names) {
            const std::string_view name = m.text;
            // At least one character must follow the "+", which also keeps text[name.size()] in
            // range. "Ctrl++" loses "Ctrl+" and leaves "+", Key_Plus; "Ctrl+" is left whole and
            // then fails as a key.
            if (text.size() > name.size() + 1 && text[name.size()] == '+' && same_name(text.substr(0, name.size()), name)) {
                // The same modifier twice, as in "Ctrl+Ctrl+v", makes the whole text invalid.
                if (std::find(key.modifiers.begin(), key.modifiers.end(), m.qt) != key.modifiers.end())
                    return std::nullopt;
                key.modifiers.push_back(m.qt);
                text.remove_prefix(name.size() + 1);
                more = true;
            }
        }
    }
    const std::string enumerator = key_enumerator(text);
    // Also the way out for an empty text and for a misspelt modifier, which is still part of text
    // here.
    if (enumerator.empty())
        return std::nullopt;
    key.key = "Qt::" + enumerator;
    return key;
}

std::vector<std::string> key_names()
{
    std::vector<std::string> names;
    // Lower case only: read_key takes either case, so capitals would list the same keys again.
    for (char c = 'a'; c <= 'z'; ++c)
        names.emplace_back(1, c);
    for (char c = '0'; c <= '9'; ++c)
        names.emplace_back(1, c);
    for (const Name& n : character_keys)
        names.emplace_back(n.text);
    for (const Name& n : named_keys)
        names.emplace_back(n.text);
    // Built from the same limit that key_enumerator checks, so a change to it reaches both.
    for (int i = 1; i <= function_keys; ++i)
        names.push_back(std::string("F") + std::to_string(i));
    return names;
}

}  // namespace rc
