#pragma once
// What a party's address column holds, as the address headers ask it: an address that every reader
// takes for one, a name or directory name typed where the address belongs, or text that could end
// or split an address.

#include "message/MailRecipient.h"

#include <cstdint>

namespace quillmor {

enum class AddressKind : uint8_t {
    None,         // no address text (or an empty one)
    Plain,        // one "@" between a local part and a domain, in printable ASCII, nothing that
                  // separates or encloses addresses: it stands in an address header
    NotAnAddress, // a name, or an Exchange directory entry ("EX" in the Type column) however it
                  // looks: kept aside, and the party shows by its name
    CouldSplit,   // holds what would end or split an address, or smuggle in another ("<", ",",
                  // a second "@"...): kept aside as well, with a warning
};

[[nodiscard]] AddressKind ClassifyAddress(const t_MailRecipient &party);

// An address that every reader takes for one address: one "@" between a local part and a domain,
// in printable ASCII without blanks or the characters that separate or enclose addresses.
[[nodiscard]] bool IsPlainAddress(std::string_view address);

} // namespace quillmor
