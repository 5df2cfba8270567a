#include "message/PartyList.h"

#include "platform/Blanks.h"

namespace quillmor {

namespace {

// Where `separator` stands in `text` outside quotes and angle brackets, from `from`; npos if not.
size_t FindOutside(std::string_view text, char separator, size_t from) {
    bool quoted = false;
    bool angled = false;
    for (size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == separator && !angled) {
            return i;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<') {
            angled = true;
        } else if (c == '>') {
            angled = false;
        }
    }
    return std::string_view::npos;
}

// A display name without its quotes; escapes inside them undone into `scratch`.
std::string_view Unquoted(std::string_view name, std::string &scratch) {
    name = TrimBlanks(name);
    if (name.size() < 2 || name.front() != '"' || name.back() != '"')
        return name;
    name = name.substr(1, name.size() - 2);
    if (name.find('\\') == std::string_view::npos)
        return TrimBlanks(name);
    scratch.clear();
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 1 < name.size())
            ++i;
        scratch.push_back(name[i]);
    }
    return TrimBlanks(scratch);
}

void VisitParty(std::string_view entry, std::string &scratch,
                const std::function<void(std::string_view, std::string_view)> &visit) {
    entry = TrimBlanks(entry);
    if (entry.empty())
        return;
    const size_t open = FindOutside(entry, '<', 0);
    if (open != std::string_view::npos && entry.back() == '>') {
        const std::string_view address =
            TrimBlanks(entry.substr(open + 1, entry.size() - open - 2));
        const std::string_view name = Unquoted(entry.substr(0, open), scratch);
        if (!address.empty() || !name.empty())
            visit(address, name);
        return;
    }
    // A bare address has an "@" and no blank; anything else is a name, as the object model's To
    // column holds them.
    const bool address = entry.find('@') != std::string_view::npos &&
                         entry.find_first_of(" \t") == std::string_view::npos && entry[0] != '"';
    if (address)
        visit(entry, {});
    else
        visit({}, Unquoted(entry, scratch));
}

// Where quotes and angle brackets stand in a list, read once from its start: each character is
// given to Step in turn, which says whether it is outside both.
struct t_ListScan {
    bool quoted = false;
    bool angled = false;
    bool escaped = false;

    // True for a character outside quotes and angle brackets, where a separator counts.
    bool Step(char c) {
        if (escaped) {
            escaped = false;
            return false;
        }
        if (quoted) {
            if (c == '\\')
                escaped = true;
            else if (c == '"')
                quoted = false;
            return false;
        }
        if (angled) {
            if (c == '>')
                angled = false;
            else if (c == '"')
                quoted = true;
            return false;
        }
        if (c == '"')
            quoted = true;
        else if (c == '<')
            angled = true;
        return true;
    }
};

} // namespace

size_t ForEachParty(std::string_view list, std::string &scratch,
                    const std::function<void(std::string_view, std::string_view)> &visit) {
    // One pass finds the first ";" outside quotes; where there is one, the same pass goes on
    // splitting at each. Else a second pass splits at commas, remembering whether the text since
    // the last split holds an "@", so that no piece is read twice however many commas a name has.
    t_ListScan scan;
    size_t i = 0;
    while (i < list.size() && !(scan.Step(list[i]) && list[i] == ';'))
        ++i;
    if (i < list.size()) {
        VisitParty(list.substr(0, i), scratch, visit);
        size_t start = i + 1;
        for (i = start; i < list.size(); ++i) {
            if (scan.Step(list[i]) && list[i] == ';') {
                VisitParty(list.substr(start, i - start), scratch, visit);
                start = i + 1;
            }
        }
        VisitParty(list.substr(start), scratch, visit);
        return list.size();
    }
    const size_t looked = list.size();
    scan = t_ListScan();
    size_t start = 0;
    bool at = false;
    for (i = 0; i < list.size(); ++i) {
        const char c = list[i];
        at = at || c == '@';
        if (scan.Step(c) && c == ',' && at) {
            VisitParty(list.substr(start, i - start), scratch, visit);
            start = i + 1;
            at = false;
        }
    }
    VisitParty(list.substr(start), scratch, visit);
    return looked + list.size();
}

} // namespace quillmor
