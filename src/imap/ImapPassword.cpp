/*
 * Gets the password from the first source that applies: file, environment variable, then terminal.
 * A password file that was named is final: if it fails, its error is returned and the other
 * sources are not tried. Error texts name the file or the variable, not what was read.
 */
#include "imap/ImapPassword.h"

#include "platform/System.h"

#include <cstdlib>
#include <fstream>

namespace quillmor {

bool ReadPasswordFile(const std::string &path, std::string &password, std::string &error) {
    password.clear();
    std::ifstream in(PathFromUTF8(path), std::ios::binary);
    if (!in) {
        error = "the password file '" + path + "' cannot be read";
        return false;
    }
    // A password file holds one short line; more than this is not one.
    constexpr size_t MAX_PASSWORD = 4096;
    char c = 0;
    // Reading stops one byte past the limit, which is enough to tell a line that is too long. A
    // password of 4096 bytes ending in CR LF still passes, because the CR is taken off before the
    // size is checked.
    while (password.size() <= MAX_PASSWORD && in.get(c) && c != '\n')
        password.push_back(c);
    if (in.bad()) {
        error = "the password file '" + path + "' cannot be read";
        password.clear();
        return false;
    }
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (password.size() > MAX_PASSWORD) {
        error = "the first line of the password file '" + path + "' is longer than " +
                std::to_string(MAX_PASSWORD) + " bytes: it is not a password";
        password.clear();
        return false;
    }
    if (password.empty()) {
        error = "the first line of the password file '" + path + "' is empty";
        return false;
    }
    return true;
}

bool FindImapPassword(const std::string &passwordFile, const std::string &user,
                      std::string &password, std::string &error) {
    if (!passwordFile.empty())
        return ReadPasswordFile(passwordFile, password, error);
    // A variable that is set but empty counts as not set, and the terminal is asked.
    if (const char *value = std::getenv(IMAP_PASSWORD_VARIABLE); value != nullptr && *value) {
        password = value;
        return true;
    }
    std::string why;
    if (ReadSecretFromTerminal("IMAP password for " + user + ": ", password, why))
        return true;
    error = std::string("no IMAP password: ") + why + "; set " + IMAP_PASSWORD_VARIABLE +
            " or give --password-file FILE";
    return false;
}

} // namespace quillmor
