#pragma once
// Where the password of an IMAP upload comes from, for the command line to call: a file's first
// line, QUILLMOR_IMAP_PASSWORD, or a question on the terminal with echo off. A password is never
// printed, logged or put in an error text.

#include <string>

namespace quillmor {

// The environment variable a password may come from.
inline constexpr const char *IMAP_PASSWORD_VARIABLE = "QUILLMOR_IMAP_PASSWORD";

// The first line of `path` (its line end, CR LF or LF, left off); false with the reason where the
// file cannot be read or its first line is empty.
[[nodiscard]] bool ReadPasswordFile(const std::string &path, std::string &password,
                                    std::string &error);

// The password by the first source that has one: `passwordFile` where it is not empty, else
// QUILLMOR_IMAP_PASSWORD where it is set, else the terminal, asked for `user`'s password. False,
// with what to do, where none has one.
[[nodiscard]] bool FindImapPassword(const std::string &passwordFile, const std::string &user,
                                    std::string &password, std::string &error);

} // namespace quillmor
