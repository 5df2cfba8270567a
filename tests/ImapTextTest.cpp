#include "imap/ImapText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillmor;

namespace {

struct t_FolderCase {
    const char *name;
    std::string utf8, encoded;
};

class FolderName : public testing::TestWithParam<t_FolderCase> {};

TEST_P(FolderName, EncodesAsModifiedUtf7AndBack) {
    const t_FolderCase &c = GetParam();
    EXPECT_EQ(EncodeFolderName(c.utf8), c.encoded);
    EXPECT_EQ(DecodeFolderName(c.encoded), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderName,
    testing::Values(
        t_FolderCase{"ascii", "Archive/2024", "Archive/2024"},
        t_FolderCase{"ampersand", "Tom & Jerry", "Tom &- Jerry"},
        // RFC 3501 5.1.3's own example.
        t_FolderCase{"rfc_example",
                     "~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                     "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        t_FolderCase{"latin1",
                     "Gr\xC3\xBC\xC3\x9F"
                     "e",
                     "Gr&APwA3w-e"},
        t_FolderCase{"beyond_the_basic_plane", "Post \xF0\x9F\x93\xA8", "Post &2D3c6A-"},
        t_FolderCase{"control_character", "a\tb", "a&AAk-b"},
        t_FolderCase{"all_beyond_ascii", "\xD0\x9F\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0",
                     "&BB8EPgRHBEIEMA-"}),
    [](const auto &each) { return std::string(each.param.name); });

TEST(FolderName, RefusesWhatIsNotUtf8OrModifiedUtf7) {
    EXPECT_FALSE(EncodeFolderName("caf\xE9"));
    const std::vector<std::pair<const char *, std::string>> broken = {
        {"unterminated", "&APw"},         {"bad_base64_letter", "&AP*-"},
        {"lone_high_surrogate", "&2D0-"}, {"lone_low_surrogate", "&3OgA-"},
        {"padding_not_zero", "&APx-"},    {"non_ascii_byte", "Gr\xC3\xBC"}};
    for (const auto &[name, text] : broken)
        EXPECT_FALSE(DecodeFolderName(text)) << name;
}

struct t_AddressCase {
    const char *name;
    const char *url;
    bool implicitTls;
    const char *user, *host;
    int port;
    const char *folder;
};

class ImapAddress : public testing::TestWithParam<t_AddressCase> {};

TEST_P(ImapAddress, IsRead) {
    const t_AddressCase &c = GetParam();
    std::string error;
    const auto address = ReadImapAddress(c.url, error);
    ASSERT_TRUE(address) << error;
    EXPECT_EQ(address->implicitTls, c.implicitTls);
    EXPECT_EQ(address->user, c.user);
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->folder, c.folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImapAddress,
    testing::Values(t_AddressCase{"starttls_default_port", "imap://mail.example.org/INBOX", false,
                                  "", "mail.example.org", 143, "INBOX"},
                    t_AddressCase{"tls_default_port", "imaps://mail.example.org/Archive", true, "",
                                  "mail.example.org", 993, "Archive"},
                    t_AddressCase{"user_and_port", "imaps://jo%40home@127.0.0.1:10993/Old/2019",
                                  true, "jo@home", "127.0.0.1", 10993, "Old/2019"},
                    t_AddressCase{"scheme_in_capitals", "IMAP://h/F", false, "", "h", 143, "F"},
                    t_AddressCase{"escaped_folder", "imap://h/Gr%C3%BC%C3%9Fe%20Box/", false, "",
                                  "h", 143,
                                  "Gr\xC3\xBC\xC3\x9F"
                                  "e Box"},
                    t_AddressCase{"ipv6", "imaps://[::1]:993/X", true, "", "[::1]", 993, "X"}),
    [](const auto &each) { return std::string(each.param.name); });

TEST(ImapAddress, SaysWhatIsWrong) {
    const std::vector<std::tuple<const char *, const char *, const char *>> cases = {
        {"other_scheme", "https://h/F", "must start with imap:// or imaps://"},
        {"no_folder", "imap://h", "names no folder"},
        {"no_host", "imap:///F", "names no host"},
        {"port_not_a_number", "imap://h:99x/F", "port '99x' is not a number"},
        {"port_too_large", "imap://h:70000/F", "port '70000' is not a number from 1 to 65535"},
        {"empty_port", "imap://h:/F", "a ':' without a port"},
        {"broken_escape", "imap://h/a%zz", "broken %-escape"},
        {"folder_not_utf8", "imap://h/caf%E9", "not UTF-8"},
        {"control_character", "imap://h/a%0Ab", "control character"}};
    for (const auto &[name, url, expected] : cases) {
        std::string error;
        EXPECT_FALSE(ReadImapAddress(url, error)) << name;
        EXPECT_NE(error.find(expected), std::string::npos) << name << ": " << error;
    }
}

TEST(ImapAddress, RefusesAPasswordWithoutRepeatingIt) {
    std::string error;
    EXPECT_FALSE(ReadImapAddress("imap://jo:Secret99@h/F", error));
    EXPECT_NE(error.find("must not hold a password"), std::string::npos) << error;
    EXPECT_EQ(error.find("Secret99"), std::string::npos) << error;
}

TEST(ImapAddress, ServerUrlHasNeitherUserNorFolder) {
    std::string error;
    EXPECT_EQ(ServerUrlOf(*ReadImapAddress("imaps://jo@h:1993/Box", error)), "imaps://h:1993/");
    EXPECT_EQ(ServerUrlOf(*ReadImapAddress("imap://h/Box", error)), "imap://h:143/");
}

TEST(InternalDate, IsTheInstantInTheMessagesZone) {
    // 2024-03-05 13:07:09 UTC.
    const int64_t instant = 1709644029;
    const std::vector<std::tuple<const char *, int, const char *>> cases = {
        {"utc", 0, "05-Mar-2024 13:07:09 +0000"},
        {"east", 60, "05-Mar-2024 14:07:09 +0100"},
        {"west_across_midnight", -14 * 60, "04-Mar-2024 23:07:09 -1400"},
        {"half_hour", -(5 * 60 + 30), "05-Mar-2024 07:37:09 -0530"},
        {"quarter_hour_next_day", 13 * 60 + 45, "06-Mar-2024 02:52:09 +1345"}};
    for (const auto &[name, zone, expected] : cases) {
        EXPECT_EQ(FormatInternalDate(instant, zone), expected) << name;
        EXPECT_EQ(ReadInternalDate(std::string("\"") + expected + "\""), instant) << name;
    }
    EXPECT_EQ(FormatInternalDate(0, 0), "01-Jan-1970 00:00:00 +0000");
    EXPECT_EQ(ReadInternalDate(" 5-Mar-2024 13:07:09 +0000"), instant);
}

TEST(InternalDate, RefusesBrokenTexts) {
    for (const char *text :
         {"05-Mrz-2024 13:07:09 +0000", "31-Feb-2024 13:07:09 +0000", "05-Mar-2024 25:07:09 +0000",
          "05-Mar-2024 13:07:09 +0070", "05-Mar-2024 13:07:09", "05-Mar-2024 13:07:09 +0000 x", ""})
        EXPECT_FALSE(ReadInternalDate(text)) << text;
}

TEST(UidSet, JoinsRunsOfUids) {
    EXPECT_EQ(UidSetOf({7, 3, 4, 5, 9, 10, 4}), "3:5,7,9:10");
    EXPECT_EQ(UidSetOf({42}), "42");
    EXPECT_EQ(UidSetOf({}), "");
}

TEST(QuotedString, EscapesQuotesAndBackslashes) {
    EXPECT_EQ(QuotedString("a \"b\" \\c"), "\"a \\\"b\\\" \\\\c\"");
}

TEST(MessageIdOfHeader, FindsItInAnyCaseAndFold) {
    const std::vector<std::tuple<const char *, const char *, const char *>> cases = {
        {"plain", "Message-ID: <a@b>\r\n\r\n", "<a@b>"},
        {"lower_case", "message-id:   <a@b>  \r\n", "<a@b>"},
        {"folded", "Subject: x\r\nMessage-Id:\r\n <long@example.org>\r\n\r\n",
         "<long@example.org>"},
        {"absent", "Subject: x\r\n\r\n", ""},
        {"other_header_with_the_name_inside", "X-Message-ID: <no@no>\r\n", ""}};
    for (const auto &[name, header, expected] : cases)
        EXPECT_EQ(MessageIdOfHeader(header), expected) << name;
}

std::vector<std::string> SplitInPieces(const std::string &bytes, size_t piece) {
    t_ResponseSplitter splitter;
    std::vector<std::string> responses;
    std::string response;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        splitter.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
        while (splitter.Take(response))
            responses.push_back(response);
    }
    EXPECT_EQ(splitter.Pending(), 0u);
    return responses;
}

TEST(ResponseSplitter, KeepsLiteralsWithTheirResponseHoweverTheBytesCome) {
    const std::string literal = "Message-ID: <x@y>\r\n{12}\r\n\r\n";
    const std::string bytes =
        "* 1 FETCH (UID 4 BODY[HEADER.FIELDS (MESSAGE-ID)] {" + std::to_string(literal.size()) +
        "}\r\n" + literal +
        ")\r\n* 2 EXISTS\r\nQ3 OK done\r\n* 3 FETCH (X {0}\r\n Y {2}\r\n\r\n)\r\n";
    const std::vector<std::string> expected = {
        "* 1 FETCH (UID 4 BODY[HEADER.FIELDS (MESSAGE-ID)] {" + std::to_string(literal.size()) +
            "}\r\n" + literal + ")",
        "* 2 EXISTS", "Q3 OK done", "* 3 FETCH (X {0}\r\n Y {2}\r\n\r\n)"};
    for (const size_t piece : {size_t(1), size_t(2), size_t(7), bytes.size()})
        EXPECT_EQ(SplitInPieces(bytes, piece), expected) << "pieces of " << piece;
}

TEST(TokenizeResponse, ReadsAtomsStringsLiteralsAndLists) {
    const std::string response = "* 1 FETCH (UID 7 FLAGS (\\Seen \\Recent) INTERNALDATE "
                                 "\"05-Mar-2024 13:07:09 +0000\" BODY[HEADER.FIELDS (MESSAGE-ID)] "
                                 "{5}\r\nab)c\n RFC822.SIZE 120 X NIL Q \"a\\\"b\")";
    std::vector<t_ImapToken> tokens;
    ASSERT_TRUE(TokenizeResponse(response, 10, tokens));
    std::vector<std::string> texts;
    for (const t_ImapToken &token : tokens)
        texts.push_back(token.text);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "(", "UID", "7", "FLAGS", "(", "\\Seen", "\\Recent", ")", "INTERNALDATE",
                         "05-Mar-2024 13:07:09 +0000", "BODY[HEADER.FIELDS (MESSAGE-ID)]", "ab)c\n",
                         "RFC822.SIZE", "120", "X", "NIL", "Q", "a\"b", ")"}));
    EXPECT_EQ(tokens[11].kind, t_ImapToken::Kind::String);
    EXPECT_EQ(tokens[15].kind, t_ImapToken::Kind::Nil);
    for (const char *broken : {"(\"open", "({9}\r\nshort)", "({x}\r\n)"})
        EXPECT_FALSE(TokenizeResponse(broken, 0, tokens)) << broken;
}

TEST(StatusResponse, SplitsTagStatusCodeAndText) {
    const t_StatusResponse ok = ReadStatusResponse("Q12 ok [APPENDUID 38505 3955] APPEND done");
    EXPECT_EQ(ok.tag, "Q12");
    EXPECT_EQ(ok.status, "OK");
    EXPECT_EQ(ok.code, "APPENDUID 38505 3955");
    EXPECT_EQ(ok.text, "APPEND done");
    const t_StatusResponse no = ReadStatusResponse("Q3 NO Mailbox is full");
    EXPECT_EQ(no.status, "NO");
    EXPECT_EQ(no.code, "");
    EXPECT_EQ(no.text, "Mailbox is full");
    EXPECT_EQ(ReadStatusResponse("+ go ahead").tag, "+");
}

} // namespace
