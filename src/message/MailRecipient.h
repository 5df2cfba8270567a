#pragma once
// One party of a message: an address with its display name. "None" (no text) and an empty text
// are different states and both occur.

#include <optional>
#include <string>
#include <string_view>

namespace quillmor {

class t_MailRecipient {
public:
    // A recipient that has not been given values yet: IsEmpty() is true, every text none.
    t_MailRecipient() = default;
    // Both texts present (either may be empty); IsEmpty() is false.
    t_MailRecipient(std::string address, std::string name);
    // With the export's type of the address as well ("SMTP", "EX" for an Exchange directory name).
    t_MailRecipient(std::string address, std::string name, std::string type);

    // True until the recipient is first given values; says nothing about its texts.
    [[nodiscard]] bool IsEmpty() const { return empty; }
    [[nodiscard]] const std::optional<std::string> &Address() const { return address; }
    [[nodiscard]] const std::optional<std::string> &Name() const { return name; }
    [[nodiscard]] const std::optional<std::string> &Type() const { return type; }

    // Takes copies of the source's three texts (none stays none); this recipient is no longer
    // empty afterwards, whatever the source was.
    t_MailRecipient &Assign(const t_MailRecipient &source);
    // Takes these texts (the type none where not given), into the room the old ones had; this
    // recipient is no longer empty afterwards.
    void Set(std::string_view address_, std::string_view name_,
             std::optional<std::string_view> type_);

    // Calls `visit` with each text that is present, for changes in place.
    template <typename Visit> void ForEachText(Visit &&visit) {
        if (address)
            visit(*address);
        if (name)
            visit(*name);
        if (type)
            visit(*type);
    }

private:
    bool empty = true;
    std::optional<std::string> address;
    std::optional<std::string> name;
    // The export's Type column, where it has one.
    std::optional<std::string> type;
};

} // namespace quillmor
