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

} // namespace

void ForEachParty(std::string_view list, std::string &scratch,
                  const std::function<void(std::string_view, std::string_view)> &visit) {
    if (FindOutside(list, ';', 0) != std::string_view::npos) {
        for (size_t start = 0; start <= list.size();) {
            size_t end = FindOutside(list, ';', start);
            if (end == std::string_view::npos)
                end = list.size();
            VisitParty(list.substr(start, end - start), scratch, visit);
            start = end + 1;
        }
        return;
    }
    size_t start = 0;
    for (size_t comma = FindOutside(list, ',', 0); comma != std::string_view::npos;
         comma = FindOutside(list, ',', comma + 1)) {
        const std::string_view piece = list.substr(start, comma - start);
        if (piece.find('@') == std::string_view::npos)
            continue; // "Smith, John": the comma is the name's
        VisitParty(piece, scratch, visit);
        start = comma + 1;
    }
    VisitParty(list.substr(start), scratch, visit);
}

} // namespace quillmor
