#include "message/AddressKind.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace quillmor {

bool IsPlainAddress(std::string_view address) {
    // No address is longer (RFC 5321), and a longer word could not be folded into a line.
    if (address.size() > 254)
        return false;
    // Printable ASCII but for the characters that enclose or separate addresses.
    static constexpr auto allowed = [] {
        std::array<bool, 256> table{};
        for (int c = 0x21; c < 0x7F; ++c)
            table[static_cast<size_t>(c)] = true;
        for (char c : std::string_view("()<>[]:;,\\\""))
            table[static_cast<unsigned char>(c)] = false;
        return table;
    }();
    // One pass: every recipient of every message comes here.
    size_t at = std::string_view::npos;
    for (size_t i = 0; i < address.size(); ++i) {
        const char c = address[i];
        if (c == '@') {
            if (at != std::string_view::npos)
                return false;
            at = i;
        } else if (!allowed[static_cast<unsigned char>(c)]) {
            return false;
        }
    }
    return at != std::string_view::npos && at != 0 && at + 1 != address.size();
}

namespace {

// A text that would end or split an address, or smuggle in another: not merely a name or a
// directory name typed where the address belongs.
bool CouldSplit(std::string_view address) {
    return address.find_first_of("<>,;\"") != std::string_view::npos ||
           std::count(address.begin(), address.end(), '@') > 1 ||
           std::any_of(address.begin(), address.end(), [](char c) {
               const auto b = static_cast<unsigned char>(c);
               return b < 0x20 || b == 0x7F;
           });
}

// An Exchange directory entry ("EX" in the Type column) holds a name where the address belongs,
// however it looks.
bool IsExchangeEntry(const t_MailRecipient &recipient) {
    const auto &type = recipient.Type();
    return type && type->size() == 2 && (type->front() | 0x20) == 'e' &&
           (type->back() | 0x20) == 'x';
}

} // namespace

AddressKind ClassifyAddress(const t_MailRecipient &party) {
    if (party.IsEmpty() || !party.Address() || party.Address()->empty())
        return AddressKind::None;
    const std::string_view address = *party.Address();
    if (IsPlainAddress(address) && !IsExchangeEntry(party))
        return AddressKind::Plain;
    return CouldSplit(address) ? AddressKind::CouldSplit : AddressKind::NotAnAddress;
}

} // namespace quillmor
