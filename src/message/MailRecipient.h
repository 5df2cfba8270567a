#pragma once
// One party of a message: an address with its display name. "None" (no text) and an empty text
// are different states and both occur.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace quillmor {

class t_MailRecipient {
public:
    // A recipient that has not been given values yet: IsEmpty() is true, every text none.
    t_MailRecipient() = default;
    // Both texts present (either may be empty); IsEmpty() is false.
    t_MailRecipient(std::string_view address, std::string_view name);
    // With the export's type of the address as well ("SMTP", "EX" for an Exchange directory name).
    t_MailRecipient(std::string_view address, std::string_view name, std::string_view type);

    // True until the recipient is first given values; says nothing about its texts.
    [[nodiscard]] bool IsEmpty() const { return (present & FILLED) == 0; }
    // The texts, as views into the recipient that last until it is next changed.
    [[nodiscard]] std::optional<std::string_view> Address() const {
        return Piece(ADDRESS, 0, addressSize);
    }
    [[nodiscard]] std::optional<std::string_view> Name() const {
        return Piece(NAME, addressSize, nameSize);
    }
    [[nodiscard]] std::optional<std::string_view> Type() const {
        return Piece(TYPE, addressSize + nameSize, texts.size() - addressSize - nameSize);
    }

    // Takes copies of the source's three texts (none stays none); this recipient is no longer
    // empty afterwards, whatever the source was.
    t_MailRecipient &Assign(const t_MailRecipient &source);
    // Takes these texts (the type none where not given), into the room the old ones had; this
    // recipient is no longer empty afterwards.
    void Set(std::string_view address_, std::string_view name_,
             std::optional<std::string_view> type_);

    // Calls `visit` with each text that is present. A visitor that reads a std::string_view is
    // given views; one that takes a std::string & is given a copy of each text, for changes in
    // place, which the recipient then takes.
    template <typename Visit> void ForEachText(Visit &&visit) {
        if constexpr (std::is_invocable_v<Visit &, std::string_view>) {
            for (const auto text : {Address(), Name(), Type()})
                if (text)
                    visit(*text);
        } else {
            const auto copy = [](std::optional<std::string_view> text) {
                return text ? std::optional<std::string>(*text) : std::nullopt;
            };
            std::optional<std::string> address = copy(Address()), name = copy(Name()),
                                       type = copy(Type());
            for (std::optional<std::string> *text : {&address, &name, &type})
                if (*text)
                    visit(**text);
            Store(address ? *address : std::string_view(), name ? *name : std::string_view(),
                  type ? std::optional<std::string_view>(*type) : std::nullopt, present);
        }
    }

private:
    static constexpr uint8_t FILLED = 1, ADDRESS = 2, NAME = 4, TYPE = 8;
    [[nodiscard]] std::optional<std::string_view> Piece(uint8_t bit, size_t at, size_t size) const {
        if ((present & bit) == 0)
            return std::nullopt;
        return std::string_view(texts).substr(at, size);
    }
    void Store(std::string_view address_, std::string_view name_,
               std::optional<std::string_view> type_, uint8_t present_);

    // The three texts one after another in one string, so that a party costs one string and two
    // sizes (a short one no allocation at all), whatever number of parties a record has.
    std::string texts;
    size_t addressSize = 0;
    size_t nameSize = 0;
    uint8_t present = 0; // FILLED and the bits of the texts that are not none
};

} // namespace quillmor
