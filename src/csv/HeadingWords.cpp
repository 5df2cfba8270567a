#include "csv/HeadingWords.h"

#include "platform/Unicode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace quillmor {

namespace {

// The next code point of `text` at `i`, and how many bytes it takes; a byte that starts no UTF-8
// sequence is a code point of its own above the Unicode range, so that it stays what it was.
char32_t NextCodePoint(std::string_view text, size_t i, size_t &length) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    const auto continues = [&](size_t n) {
        if (i + n > text.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((byte(k) & 0xC0) != 0x80)
                return false;
        return true;
    };
    length = 1;
    if (lead < 0x80)
        return lead;
    if (lead >= 0xC2 && lead < 0xE0 && continues(2)) {
        length = 2;
        return (lead & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
    }
    if (lead >= 0xE0 && lead < 0xF0 && continues(3)) {
        length = 3;
        return (lead & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
    }
    if (lead >= 0xF0 && lead < 0xF5 && continues(4)) {
        length = 4;
        return (lead & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 |
               (byte(3) & 0x3Fu);
    }
    return 0x110000 + lead;
}

bool IsUpper(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
           (c >= 0x100 && c <= 0x17F &&
            ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E) ? c % 2 == 1 : c % 2 == 0)) ||
           (c >= 0x391 && c <= 0x3A9) || (c >= 0x400 && c <= 0x42F);
}

bool IsLower(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7) ||
           (c >= 0x100 && c <= 0x17F && !IsUpper(c)) || (c >= 0x3B1 && c <= 0x3C9) ||
           (c >= 0x430 && c <= 0x45F);
}

bool IsDigit(char32_t c) {
    return c >= '0' && c <= '9';
}

// What separates words in a heading; the characters themselves carry no meaning there.
bool IsSeparator(char32_t c) {
    return c <= ' ' ||
           (c < 0x80 && std::strchr("_-./\\:;,()[]{}<>#'\"`*+=?!|~", static_cast<int>(c))) ||
           c == 0xA0 || c == 0x3000 || c == 0xFF1A /* fullwidth colon */ || c == 0xFF08 ||
           c == 0xFF09 /* fullwidth brackets */;
}

// The lower-case letters without accents: Latin-1 and Latin Extended-A to their base letters,
// Greek and Cyrillic to lower case.
void AppendFolded(std::string &out, char32_t c) {
    static constexpr char LATIN1[] =
        "aaaaaa?ceeeeiiiidnooooo?ouuuuy??aaaaaa?ceeeeiiiidnooooo?ouuuuy?y";
    static constexpr char EXTENDED_A[] = "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiiiiijjkkk"
                                         "llllllllllnnnnnnnnnoooooooorrrrrrssssssssttttttuuuuuuuuuu"
                                         "uuwwyyyzzzzzzs";
    if (c >= 'A' && c <= 'Z') {
        out.push_back(static_cast<char>(c + 32));
    } else if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7) {
        switch (c) {
        case 0xC6:
        case 0xE6:
            out.append("ae");
            break;
        case 0xDE:
        case 0xFE:
            out.append("th");
            break;
        case 0xDF:
            out.append("ss");
            break;
        default:
            out.push_back(LATIN1[c - 0xC0]);
        }
    } else if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x132 || c == 0x133)
            out.append("ij");
        else if (c == 0x152 || c == 0x153)
            out.append("oe");
        else
            out.push_back(EXTENDED_A[c - 0x100]);
    } else if (c >= 0x110000) {
        out.push_back(static_cast<char>(c - 0x110000));
    } else if ((c >= 0x391 && c <= 0x3A9) || (c >= 0x410 && c <= 0x42F)) {
        AppendUTF8(out, c + 0x20);
    } else if (c >= 0x400 && c <= 0x40F) {
        AppendUTF8(out, c == 0x401 ? 0x435 : c + 0x50); // Ё as е, as Russian writing mostly does
    } else if (c == 0x451) {
        AppendUTF8(out, 0x435);
    } else {
        AppendUTF8(out, c);
    }
}

} // namespace

std::string FoldHeading(std::string_view heading) {
    std::string out;
    out.reserve(heading.size());
    char32_t before = ' ';
    bool pendingBreak = false;
    for (size_t i = 0; i < heading.size();) {
        size_t length = 1;
        const char32_t c = NextCodePoint(heading, i, length);
        // The letter after this one, for "HTMLBody": a word starts at the B.
        size_t nextLength = 1;
        const char32_t next =
            i + length < heading.size() ? NextCodePoint(heading, i + length, nextLength) : ' ';
        i += length;
        if (IsSeparator(c)) {
            pendingBreak = true;
            before = ' ';
            continue;
        }
        const bool camel = IsUpper(c) && (IsLower(before) || (IsUpper(before) && IsLower(next)));
        const bool digitEdge = IsDigit(c) != IsDigit(before) && before != ' ';
        if (!out.empty() && (pendingBreak || camel || digitEdge))
            out.push_back(' ');
        pendingBreak = false;
        AppendFolded(out, c);
        before = c;
    }
    return out;
}

t_NumberedHeading SplitHeadingNumber(std::string_view folded) {
    const size_t blank = folded.rfind(' ');
    if (blank == std::string_view::npos || blank + 1 == folded.size() || folded.size() - blank > 4)
        return {folded, 0};
    int number = 0;
    for (size_t i = blank + 1; i < folded.size(); ++i) {
        if (!IsDigit(static_cast<unsigned char>(folded[i])))
            return {folded, 0};
        number = number * 10 + (folded[i] - '0');
    }
    return {folded.substr(0, blank), number};
}

namespace {

// Everyday words for the columns of a mail, as people and programs name them (in English and in
// the languages Outlook ships in), folded. Earlier phrases of a role are the better names for
// it: where two columns have one role, the one named earlier in this list wins ("body" before
// "body preview").
struct t_Phrase {
    const char *words;
    std::optional<HeadingKind> role;
};

const std::vector<t_Phrase> &Phrases() {
    static const std::vector<t_Phrase> phrases = {
        // Subject.
        {"subject", HEADING_SUBJECT},
        {"subject line", HEADING_SUBJECT},
        {"subject title", HEADING_SUBJECT},
        {"email subject", HEADING_SUBJECT},
        {"mail subject", HEADING_SUBJECT},
        {"message subject", HEADING_SUBJECT},
        {"title", HEADING_SUBJECT},
        {"topic", HEADING_SUBJECT},
        {"betreff", HEADING_SUBJECT},
        {"objet", HEADING_SUBJECT},
        {"sujet", HEADING_SUBJECT},
        {"asunto", HEADING_SUBJECT},
        {"assunto", HEADING_SUBJECT},
        {"oggetto", HEADING_SUBJECT},
        {"onderwerp", HEADING_SUBJECT},
        {"amne", HEADING_SUBJECT},
        {"emne", HEADING_SUBJECT},
        {"aihe", HEADING_SUBJECT},
        {"otsikko", HEADING_SUBJECT},
        {"temat", HEADING_SUBJECT},
        {"predmet", HEADING_SUBJECT},
        {"\xD1\x82\xD0\xB5\xD0\xBC\xD0\xB0", HEADING_SUBJECT}, // тема
        {"konu", HEADING_SUBJECT},
        {"\xE4\xB8\xBB\xE9\xA2\x98", HEADING_SUBJECT},                         // 主题
        {"\xE4\xB8\xBB\xE6\x97\xA8", HEADING_SUBJECT},                         // 主旨
        {"\xE4\xBB\xB6\xE5\x90\x8D", HEADING_SUBJECT},                         // 件名
        {"\xE6\xA0\x87\xE9\xA2\x98", HEADING_SUBJECT},                         // 标题
        {"\xE9\x82\xAE\xE4\xBB\xB6\xE6\xA0\x87\xE9\xA2\x98", HEADING_SUBJECT}, // 邮件标题
        {"\xE9\x82\xAE\xE4\xBB\xB6\xE4\xB8\xBB\xE9\xA2\x98", HEADING_SUBJECT}, // 邮件主题
        {"\xE3\x82\xB5\xE3\x83\x96\xE3\x82\xB8\xE3\x82\xA7\xE3\x82\xAF\xE3\x83\x88",
         HEADING_SUBJECT},                                                     // サブジェクト
        {"\xE3\x82\xBF\xE3\x82\xA4\xE3\x83\x88\xE3\x83\xAB", HEADING_SUBJECT}, // タイトル
        {"\xEC\xA0\x9C\xEB\xAA\xA9", HEADING_SUBJECT},                         // 제목
        // Body: the whole text before previews of it.
        {"body", HEADING_BODY},
        {"message body", HEADING_BODY},
        {"mail body", HEADING_BODY},
        {"email body", HEADING_BODY},
        {"plain body", HEADING_BODY},
        {"text body", HEADING_BODY},
        {"body text", HEADING_BODY},
        {"body plain", HEADING_BODY},
        {"plain text", HEADING_BODY},
        {"body content", HEADING_BODY},
        {"text", HEADING_BODY},
        {"message", HEADING_BODY},
        {"content", HEADING_BODY},
        {"contents", HEADING_BODY},
        {"nachricht", HEADING_BODY},
        {"inhalt", HEADING_BODY},
        {"textkorper", HEADING_BODY},
        {"corps", HEADING_BODY},
        {"corps du message", HEADING_BODY},
        {"contenu", HEADING_BODY},
        {"cuerpo", HEADING_BODY},
        {"mensaje", HEADING_BODY},
        {"contenido", HEADING_BODY},
        {"corpo", HEADING_BODY},
        {"mensagem", HEADING_BODY},
        {"conteudo", HEADING_BODY},
        {"testo", HEADING_BODY},
        {"messaggio", HEADING_BODY},
        {"contenuto", HEADING_BODY},
        {"bericht", HEADING_BODY},
        {"inhoud", HEADING_BODY},
        {"tekst", HEADING_BODY},
        {"meddelande", HEADING_BODY},
        {"brodtext", HEADING_BODY},
        {"innehall", HEADING_BODY},
        {"besked", HEADING_BODY},
        {"indhold", HEADING_BODY},
        {"viesti", HEADING_BODY},
        {"sisalto", HEADING_BODY},
        {"leipateksti", HEADING_BODY},
        {"tresc", HEADING_BODY},
        {"wiadomosc", HEADING_BODY},
        {"zprava", HEADING_BODY},
        {"obsah", HEADING_BODY},
        {"\xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82", HEADING_BODY}, // текст
        {"\xD1\x81\xD0\xBE\xD0\xBE\xD0\xB1\xD1\x89\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5",
         HEADING_BODY}, // сообщение
        {"ileti", HEADING_BODY},
        {"mesaj", HEADING_BODY},
        {"govde", HEADING_BODY},
        {"\xE6\xAD\xA3\xE6\x96\x87", HEADING_BODY}, // 正文
        {"\xE5\x86\x85\xE5\xAE\xB9", HEADING_BODY}, // 内容
        {"\xE6\x9C\xAC\xE6\x96\x87", HEADING_BODY}, // 本文
        {"\xEB\xB3\xB8\xEB\xAC\xB8", HEADING_BODY}, // 본문
        {"\xEB\x82\xB4\xEC\x9A\xA9", HEADING_BODY}, // 내용
        {"html body", HEADING_BODY},
        {"body preview", HEADING_BODY},
        {"preview", HEADING_BODY},
        {"snippet", HEADING_BODY},
        // Dates: when it was sent before when it arrived.
        {"date", HEADING_DATE},
        {"sent", HEADING_DATE},
        {"date sent", HEADING_DATE},
        {"sent date", HEADING_DATE},
        {"sent on", HEADING_DATE},
        {"sent at", HEADING_DATE},
        {"sent time", HEADING_DATE},
        {"sent date time", HEADING_DATE},
        {"client submit time", HEADING_DATE},
        {"received", HEADING_DATE},
        {"date received", HEADING_DATE},
        {"received date", HEADING_DATE},
        {"received on", HEADING_DATE},
        {"received at", HEADING_DATE},
        {"received time", HEADING_DATE},
        {"received date time", HEADING_DATE},
        {"delivery time", HEADING_DATE},
        {"message delivery time", HEADING_DATE},
        {"date time", HEADING_DATE},
        {"datetime", HEADING_DATE},
        {"timestamp", HEADING_DATE},
        {"time", HEADING_DATE},
        {"created", HEADING_DATE},
        {"created at", HEADING_DATE},
        {"creation time", HEADING_DATE},
        {"datum", HEADING_DATE},
        {"gesendet", HEADING_DATE},
        {"gesendet am", HEADING_DATE},
        {"empfangen", HEADING_DATE},
        {"erhalten", HEADING_DATE},
        {"date d envoi", HEADING_DATE},
        {"envoye", HEADING_DATE},
        {"envoye le", HEADING_DATE},
        {"recu", HEADING_DATE},
        {"recu le", HEADING_DATE},
        {"date de reception", HEADING_DATE},
        {"fecha", HEADING_DATE},
        {"enviado", HEADING_DATE},
        {"fecha de envio", HEADING_DATE},
        {"recibido", HEADING_DATE},
        {"data", HEADING_DATE},
        {"enviada", HEADING_DATE},
        {"enviado em", HEADING_DATE},
        {"recebido", HEADING_DATE},
        {"recebido em", HEADING_DATE},
        {"data de envio", HEADING_DATE},
        {"inviato", HEADING_DATE},
        {"ricevuto", HEADING_DATE},
        {"data invio", HEADING_DATE},
        {"verzonden", HEADING_DATE},
        {"ontvangen", HEADING_DATE},
        {"skickat", HEADING_DATE},
        {"skickad", HEADING_DATE},
        {"mottaget", HEADING_DATE},
        {"sendt", HEADING_DATE},
        {"modtaget", HEADING_DATE},
        {"mottatt", HEADING_DATE},
        {"paivamaara", HEADING_DATE},
        {"lahetetty", HEADING_DATE},
        {"vastaanotettu", HEADING_DATE},
        {"wyslano", HEADING_DATE},
        {"odebrano", HEADING_DATE},
        {"data wyslania", HEADING_DATE},
        {"odeslano", HEADING_DATE},
        {"prijato", HEADING_DATE},
        {"\xD0\xB4\xD0\xB0\xD1\x82\xD0\xB0", HEADING_DATE}, // дата
        {"\xD0\xBE\xD1\x82\xD0\xBF\xD1\x80\xD0\xB0\xD0\xB2\xD0\xBB\xD0\xB5\xD0\xBD\xD0\xBE",
         HEADING_DATE}, // отправлено
        {"\xD0\xBF\xD0\xBE\xD0\xBB\xD1\x83\xD1\x87\xD0\xB5\xD0\xBD\xD0\xBE",
         HEADING_DATE}, // получено
        {"tarih", HEADING_DATE},
        {"gonderildi", HEADING_DATE},
        {"alindi", HEADING_DATE},
        {"\xE6\x97\xA5\xE6\x9C\x9F", HEADING_DATE},                          // 日期
        {"\xE5\x8F\x91\xE9\x80\x81\xE6\x97\xB6\xE9\x97\xB4", HEADING_DATE},  // 发送时间
        {"\xE6\x8E\xA5\xE6\x94\xB6\xE6\x97\xB6\xE9\x97\xB4", HEADING_DATE},  // 接收时间
        {"\xE6\x97\xA5\xE6\x99\x82", HEADING_DATE},                          // 日時
        {"\xE9\x80\x81\xE4\xBF\xA1\xE6\x97\xA5\xE6\x99\x82", HEADING_DATE},  // 送信日時
        {"\xE5\x8F\x97\xE4\xBF\xA1\xE6\x97\xA5\xE6\x99\x82", HEADING_DATE},  // 受信日時
        {"\xE6\x97\xB6\xE9\x97\xB4", HEADING_DATE},                          // 时间
        {"\xE9\x80\x81\xE4\xBF\xA1\xE6\x97\xA5", HEADING_DATE},              // 送信日
        {"\xE5\x8F\x97\xE4\xBF\xA1\xE6\x97\xA5", HEADING_DATE},              // 受信日
        {"\xEB\x82\xA0\xEC\xA7\x9C", HEADING_DATE},                          // 날짜
        {"\xEB\xB3\xB4\xEB\x82\xB8 \xEB\x82\xA0\xEC\xA7\x9C", HEADING_DATE}, // 보낸 날짜
        {"\xEB\xB0\x9B\xEC\x9D\x80 \xEB\x82\xA0\xEC\xA7\x9C", HEADING_DATE}, // 받은 날짜
        // What identifies and threads the original.
        {"message id", HEADING_MESSAGE_ID},
        {"internet message id", HEADING_MESSAGE_ID},
        {"msg id", HEADING_MESSAGE_ID},
        {"messageid", HEADING_MESSAGE_ID},
        {"pr internet message id", HEADING_MESSAGE_ID},
        {"in reply to", HEADING_IN_REPLY_TO},
        {"in reply to id", HEADING_IN_REPLY_TO},
        {"pr in reply to id", HEADING_IN_REPLY_TO},
        {"references", HEADING_REFERENCES},
        {"internet references", HEADING_REFERENCES},
        {"pr internet references", HEADING_REFERENCES},
        {"internet headers", HEADING_HEADER_BLOCK},
        {"internet header", HEADING_HEADER_BLOCK},
        {"transport message headers", HEADING_HEADER_BLOCK},
        {"pr transport message headers", HEADING_HEADER_BLOCK},
        {"pr transport message headers w", HEADING_HEADER_BLOCK},
        {"pr transport message headers a", HEADING_HEADER_BLOCK},
        {"message headers", HEADING_HEADER_BLOCK},
        {"internet message headers", HEADING_HEADER_BLOCK},
        {"mail headers", HEADING_HEADER_BLOCK},
        {"headers", HEADING_HEADER_BLOCK},
        {"header", HEADING_HEADER_BLOCK},
        {"raw headers", HEADING_HEADER_BLOCK},
        {"full headers", HEADING_HEADER_BLOCK},
        {"original headers", HEADING_HEADER_BLOCK},
        {"raw message", HEADING_RAW_MESSAGE},
        {"raw", HEADING_RAW_MESSAGE},
        {"raw email", HEADING_RAW_MESSAGE},
        {"raw mail", HEADING_RAW_MESSAGE},
        {"mime", HEADING_RAW_MESSAGE},
        {"mime content", HEADING_RAW_MESSAGE},
        {"message source", HEADING_RAW_MESSAGE},
        {"source", HEADING_RAW_MESSAGE},
        {"rfc 822", HEADING_RAW_MESSAGE},
        {"eml", HEADING_RAW_MESSAGE},
        {"full message", HEADING_RAW_MESSAGE},
        {"original message", HEADING_RAW_MESSAGE},
        // Known, and none of ours: they must not be taken for a party by their addresses.
        {"reply to", std::nullopt},
        {"return path", std::nullopt},
        {"delivered to", std::nullopt},
        {"sender on behalf", std::nullopt},
        {"folder", std::nullopt},
        {"folder path", std::nullopt},
        {"mailbox", std::nullopt},
        {"account", std::nullopt},
        {"owner", std::nullopt},
        {"size", std::nullopt},
        {"id", std::nullopt},
        {"conversation id", std::nullopt},
        {"thread id", std::nullopt},
        {"entry id", std::nullopt},
        {"is read", std::nullopt},
        {"unread", std::nullopt},
        {"has attachments", std::nullopt},
        {"attachments", std::nullopt},
        {"attachment names", std::nullopt},
        {"labels", std::nullopt},
        {"flag", std::nullopt},
        {"file", std::nullopt},
        {"\xE9\x99\x84\xE4\xBB\xB6", std::nullopt},             // 附件
        {"\xE9\x99\x84\xE4\xBB\xB6\xE5\x90\x8D", std::nullopt}, // 附件名
    };
    return phrases;
}

// The common words of the list: they name no language when a table has them as well.
bool IsCommonWord(std::string_view words) {
    return words == "text" || words == "date" || words == "time" || words == "data" ||
           words == "message" || words == "body" || words == "subject";
}

// The words for the four parties of a mail, in the same languages.
struct t_PartyWord {
    const char *words;
    int party; // 0 From, 1 To, 2 Cc, 3 Bcc
};

const std::vector<t_PartyWord> &PartyWords() {
    static const std::vector<t_PartyWord> words = {
        {"from", 0},
        {"sender", 0},
        {"author", 0},
        {"von", 0},
        {"absender", 0},
        {"de", 0},
        {"expediteur", 0},
        {"remitente", 0},
        {"remetente", 0},
        {"da", 0},
        {"mittente", 0},
        {"van", 0},
        {"afzender", 0},
        {"fran", 0},
        {"avsandare", 0},
        {"fra", 0},
        {"afsender", 0},
        {"avsender", 0},
        {"lahettaja", 0},
        {"od", 0},
        {"nadawca", 0},
        {"odesilatel", 0},
        {"\xD0\xBE\xD1\x82", 0}, // от
        {"\xD0\xBE\xD1\x82\xD0\xBF\xD1\x80\xD0\xB0\xD0\xB2\xD0\xB8\xD1\x82\xD0\xB5\xD0\xBB\xD1\x8C",
         0}, // отправитель
        {"kimden", 0},
        {"gonderen", 0},
        {"\xE5\x8F\x91\xE4\xBB\xB6\xE4\xBA\xBA", 0},              // 发件人
        {"\xE5\xAF\x84\xE4\xBB\xB6\xE8\x80\x85", 0},              // 寄件者
        {"\xE5\xAF\x84\xE4\xBB\xB6\xE4\xBA\xBA", 0},              // 寄件人
        {"\xE5\xB7\xAE\xE5\x87\xBA\xE4\xBA\xBA", 0},              // 差出人
        {"\xE9\x80\x81\xE4\xBF\xA1\xE8\x80\x85", 0},              // 送信者
        {"\xEB\xB3\xB4\xEB\x82\xB8 \xEC\x82\xAC\xEB\x9E\x8C", 0}, // 보낸 사람
        {"\xEB\xB3\xB4\xEB\x82\xB8\xEC\x82\xAC\xEB\x9E\x8C", 0},  // 보낸사람
        {"\xEB\xB0\x9C\xEC\x8B\xA0\xEC\x9E\x90", 0},              // 발신자
        {"to", 1},
        {"recipient", 1},
        {"recipients", 1},
        {"an", 1},
        {"empfanger", 1},
        {"a", 1},
        {"destinataire", 1},
        {"destinataires", 1},
        {"para", 1},
        {"destinatario", 1},
        {"destinatarios", 1},
        {"destinatari", 1},
        {"aan", 1},
        {"ontvanger", 1},
        {"ontvangers", 1},
        {"till", 1},
        {"mottagare", 1},
        {"til", 1},
        {"modtager", 1},
        {"modtagere", 1},
        {"mottaker", 1},
        {"mottakere", 1},
        {"vastaanottaja", 1},
        {"vastaanottajat", 1},
        {"do", 1},
        {"adresat", 1},
        {"adresaci", 1},
        {"komu", 1},
        {"prijemce", 1},
        {"\xD0\xBA\xD0\xBE\xD0\xBC\xD1\x83", 1}, // кому
        {"\xD0\xBF\xD0\xBE\xD0\xBB\xD1\x83\xD1\x87\xD0\xB0\xD1\x82\xD0\xB5\xD0\xBB\xD1\x8C",
         1}, // получатель
        {"kime", 1},
        {"alici", 1},
        {"\xE6\x94\xB6\xE4\xBB\xB6\xE4\xBA\xBA", 1},              // 收件人
        {"\xE6\x94\xB6\xE4\xBB\xB6\xE8\x80\x85", 1},              // 收件者
        {"\xE5\xAE\x9B\xE5\x85\x88", 1},                          // 宛先
        {"\xE9\x80\x81\xE3\x82\x8A\xE5\x85\x88", 1},              // 送り先
        {"\xEB\xB0\x9B\xEB\x8A\x94 \xEC\x82\xAC\xEB\x9E\x8C", 1}, // 받는 사람
        {"\xEB\xB0\x9B\xEB\x8A\x94\xEC\x82\xAC\xEB\x9E\x8C", 1},  // 받는사람
        {"cc", 2},
        {"copy", 2},
        {"carbon copy", 2},
        {"kopie", 2},
        {"copie", 2},
        {"copia", 2},
        {"kopia", 2},
        {"kopio", 2},
        {"kopi", 2},
        {"dw", 2},
        {"\xD0\xBA\xD0\xBE\xD0\xBF\xD0\xB8\xD1\x8F", 2}, // копия
        {"bilgi", 2},
        {"\xE6\x8A\x84\xE9\x80\x81", 2},             // 抄送
        {"\xE6\x8A\x84\xE9\x80\x81\xE4\xBA\xBA", 2}, // 抄送人
        {"\xE5\x89\xAF\xE6\x9C\xAC", 2},             // 副本
        {"\xEC\xB0\xB8\xEC\xA1\xB0", 2},             // 참조
        {"bcc", 3},
        {"blind copy", 3},
        {"blind carbon copy", 3},
        {"bkopie", 3},
        {"blindkopie", 3},
        {"cci", 3},
        {"cco", 3},
        {"ccn", 3},
        {"piilokopio", 3},
        {"udw", 3},
        {"skryta kopia", 3},
        {"dold kopia", 3},
        {"skjult kopi", 3},
        {"bkopi", 3},
        {"\xD1\x81\xD0\xBA\xD1\x80\xD1\x8B\xD1\x82\xD0\xB0\xD1\x8F "
         "\xD0\xBA\xD0\xBE\xD0\xBF\xD0\xB8\xD1\x8F",
         3}, // скрытая копия
        {"gizli", 3},
        {"\xE5\xAF\x86\xE9\x80\x81", 3},                          // 密送
        {"\xE5\xAF\x86\xE4\xBB\xB6\xE5\x89\xAF\xE6\x9C\xAC", 3},  // 密件副本
        {"\xEC\x88\xA8\xEC\x9D\x80 \xEC\xB0\xB8\xEC\xA1\xB0", 3}, // 숨은 참조
    };
    return words;
}

enum class PartField { None, Name, Address, Type, Filler };

// Which field of a party a word names: "from name", "sender email", "to recipients".
PartField FieldOfWord(std::string_view word) {
    static const std::unordered_map<std::string_view, PartField> fields = {
        {"name", PartField::Name},
        {"names", PartField::Name},
        {"display", PartField::Name},
        {"nom", PartField::Name},
        {"nombre", PartField::Name},
        {"nome", PartField::Name},
        {"naam", PartField::Name},
        {"namn", PartField::Name},
        {"navn", PartField::Name},
        {"nimi", PartField::Name},
        {"imie", PartField::Name},
        {"nazwisko", PartField::Name},
        {"jmeno", PartField::Name},
        {"\xD0\xB8\xD0\xBC\xD1\x8F", PartField::Name}, // имя
        {"ad", PartField::Name},
        {"isim", PartField::Name},
        {"\xE5\xA7\x93\xE5\x90\x8D", PartField::Name}, // 姓名
        {"\xE5\x90\x8D\xE7\xA7\xB0", PartField::Name}, // 名称
        {"\xE5\x90\x8D\xE5\x89\x8D", PartField::Name}, // 名前
        {"\xEC\x9D\xB4\xEB\xA6\x84", PartField::Name}, // 이름
        {"address", PartField::Address},
        {"addresses", PartField::Address},
        {"email", PartField::Address},
        {"emails", PartField::Address},
        {"e", PartField::Filler}, // of "e-mail"
        {"mail", PartField::Address},
        {"smtp", PartField::Address},
        {"adresse", PartField::Address},
        {"direccion", PartField::Address},
        {"correo", PartField::Address},
        {"endereco", PartField::Address},
        {"indirizzo", PartField::Address},
        {"adres", PartField::Address},
        {"adress", PartField::Address},
        {"osoite", PartField::Address},
        {"adresa", PartField::Address},
        {"\xD0\xB0\xD0\xB4\xD1\x80\xD0\xB5\xD1\x81", PartField::Address}, // адрес
        {"adresi", PartField::Address},
        {"\xE5\x9C\xB0\xE5\x9D\x80", PartField::Address}, // 地址
        {"\xEC\xA3\xBC\xEC\x86\x8C", PartField::Address}, // 주소
        {"type", PartField::Type},
        {"typ", PartField::Type},
        {"tipo", PartField::Type},
        {"tyyppi", PartField::Type},
        {"rodzaj", PartField::Type},
        {"\xD1\x82\xD0\xB8\xD0\xBF", PartField::Type}, // тип
        {"tur", PartField::Type},
        {"\xE7\xB1\xBB\xE5\x9E\x8B", PartField::Type}, // 类型
        {"recipients", PartField::Filler},
        {"recipient", PartField::Filler},
        {"of", PartField::Filler},
        {"the", PartField::Filler},
        {"s", PartField::Filler}, // of "sender's"
        {"line", PartField::Filler},
        {"field", PartField::Filler},
    };
    const auto found = fields.find(word);
    return found == fields.end() ? PartField::None : found->second;
}

constexpr HeadingKind PARTY_ROLES[4][4] = {
    {HEADING_FROM_PARTIES, HEADING_FROM_NAME, HEADING_FROM_ADDRESS, HEADING_FROM_TYPE},
    {HEADING_TO_PARTIES, HEADING_TO_NAME, HEADING_TO_ADDRESS, HEADING_TO_TYPE},
    {HEADING_CC_PARTIES, HEADING_CC_NAME, HEADING_CC_ADDRESS, HEADING_CC_TYPE},
    {HEADING_BCC_PARTIES, HEADING_BCC_NAME, HEADING_BCC_ADDRESS, HEADING_BCC_TYPE}};

// The role of "PARTY FIELD..." or "FIELD... PARTY": the party's words at one end, and only words
// of a party's fields (the last of them decides) at the other.
std::optional<HeadingKind> PartyRole(std::string_view words) {
    for (const t_PartyWord &party : PartyWords()) {
        const std::string_view name = party.words;
        std::string_view rest;
        if (words == name)
            rest = {};
        else if (words.size() > name.size() && words.substr(0, name.size()) == name &&
                 words[name.size()] == ' ')
            rest = words.substr(name.size() + 1);
        else if (words.size() > name.size() && words.substr(words.size() - name.size()) == name &&
                 words[words.size() - name.size() - 1] == ' ')
            rest = words.substr(0, words.size() - name.size() - 1);
        else
            continue;
        PartField field = PartField::None;
        bool known = true;
        while (!rest.empty() && known) {
            const size_t blank = rest.find(' ');
            const std::string_view word = rest.substr(0, blank);
            rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
            const PartField of = FieldOfWord(word);
            known = of != PartField::None;
            if (of != PartField::Filler && of != PartField::None)
                field = of;
        }
        if (!known)
            continue;
        const int which = field == PartField::Name      ? 1
                          : field == PartField::Address ? 2
                          : field == PartField::Type    ? 3
                                                        : 0;
        return PARTY_ROLES[party.party][which];
    }
    return std::nullopt;
}

} // namespace

std::optional<t_WordRole> RoleOfWords(std::string_view folded) {
    const std::string_view words = SplitHeadingNumber(folded).words;
    if (words.empty())
        return std::nullopt;
    for (const t_Phrase &phrase : Phrases())
        if (words == phrase.words)
            return t_WordRole{phrase.role, IsCommonWord(words)};
    // A party's word of one or two letters ("A", "De", "An") is as often a spreadsheet's column
    // letter or another word; with a number ("A1") it is a cell's name.
    const bool doubtful = words.size() <= 2 && words != "to" && words != "cc";
    if (doubtful && SplitHeadingNumber(folded).number > 0)
        return std::nullopt;
    if (const std::optional<HeadingKind> party = PartyRole(words))
        return t_WordRole{party, false, doubtful};
    return std::nullopt;
}

int RankOfWords(std::string_view folded) {
    const std::string_view words = SplitHeadingNumber(folded).words;
    const std::vector<t_Phrase> &phrases = Phrases();
    for (size_t i = 0; i < phrases.size(); ++i)
        if (words == phrases[i].words)
            return static_cast<int>(i);
    return static_cast<int>(phrases.size());
}

bool EndsWithDateWord(std::string_view folded) {
    static const std::array<std::string_view, 21> WORDS = {
        "date",
        "time",
        "datetime",
        "timestamp",
        "datum",
        "fecha",
        "zeit",
        "heure",
        "hora",
        "tid",
        "aika",
        "czas",
        "tarih",
        "zaman",
        "\xD0\xB4\xD0\xB0\xD1\x82\xD0\xB0",         // дата
        "\xD0\xB2\xD1\x80\xD0\xB5\xD0\xBC\xD1\x8F", // время
        "\xE6\x97\xA5\xE6\x9C\x9F",                 // 日期
        "\xE6\x97\xB6\xE9\x97\xB4",                 // 时间
        "\xE6\x97\xA5\xE6\x99\x82",                 // 日時
        "\xEB\x82\xA0\xEC\xA7\x9C",                 // 날짜
        "\xEC\x8B\x9C\xEA\xB0\x84",                 // 시간
    };
    const size_t blank = folded.rfind(' ');
    const std::string_view last =
        blank == std::string_view::npos ? folded : folded.substr(blank + 1);
    return std::find(WORDS.begin(), WORDS.end(), last) != WORDS.end();
}

} // namespace quillmor
