#include "message/DateWords.h"

#include "platform/Unicode.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace quillmor {

namespace {

// Each row is one form of the month names of a language, January first; "" where the form is
// the same as one in a row before, or the language has no such form.
constexpr std::string_view MONTH_NAMES[][12] = {
    // English
    {"january", "february", "march", "april", "may", "june", "july", "august", "september",
     "october", "november", "december"},
    {"jan", "feb", "mar", "apr", "", "jun", "jul", "aug", "sep", "oct", "nov", "dec"},
    {"", "", "", "", "", "", "", "", "sept", "", "", ""},
    // German, with Austria's January and the short forms German systems write
    {"januar", "februar", "märz", "", "mai", "juni", "juli", "", "", "oktober", "", "dezember"},
    {"jänner", "", "mär", "", "", "", "", "", "", "okt", "", "dez"},
    {"jän", "", "mrz", "", "", "", "", "", "", "", "", ""},
    {"", "", "maerz", "", "", "", "", "", "", "", "", ""},
    // French, and the forms without accents that systems without them write
    {"janvier", "février", "mars", "avril", "", "juin", "juillet", "août", "septembre", "octobre",
     "novembre", "décembre"},
    {"janv", "févr", "", "avr", "", "", "juil", "", "", "", "", "déc"},
    {"", "fév", "", "", "", "", "juill", "aoû", "", "", "", ""},
    {"", "fevrier", "", "", "", "", "", "aout", "", "", "", "decembre"},
    {"", "fevr", "", "", "", "", "", "", "", "", "", ""},
    // Spanish
    {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre",
     "octubre", "noviembre", "diciembre"},
    {"ene", "", "", "abr", "", "", "", "ago", "setiembre", "", "", "dic"},
    // Portuguese
    {"janeiro", "fevereiro", "março", "", "maio", "junho", "julho", "", "setembro", "outubro",
     "novembro", "dezembro"},
    {"", "fev", "marco", "", "", "", "", "", "set", "out", "", ""},
    // Italian
    {"gennaio", "febbraio", "", "aprile", "maggio", "giugno", "luglio", "", "settembre", "ottobre",
     "", "dicembre"},
    {"gen", "", "", "", "mag", "giu", "lug", "", "", "ott", "", ""},
    // Dutch
    {"januari", "februari", "maart", "", "mei", "", "", "augustus", "", "", "", ""},
    {"", "", "mrt", "", "", "", "", "", "", "", "", ""},
    // Swedish
    {"", "", "", "", "maj", "", "", "augusti", "", "", "", ""},
    // Danish
    {"", "", "marts", "", "", "", "", "", "", "", "", ""},
    // Norwegian
    {"", "", "", "", "", "", "", "", "", "", "", "desember"},
    {"", "", "", "", "", "", "", "", "", "", "", "des"},
    // Finnish: the name, its partitive (10. maaliskuuta), the short forms
    {"tammikuu", "helmikuu", "maaliskuu", "huhtikuu", "toukokuu", "kesäkuu", "heinäkuu", "elokuu",
     "syyskuu", "lokakuu", "marraskuu", "joulukuu"},
    {"tammikuuta", "helmikuuta", "maaliskuuta", "huhtikuuta", "toukokuuta", "kesäkuuta",
     "heinäkuuta", "elokuuta", "syyskuuta", "lokakuuta", "marraskuuta", "joulukuuta"},
    {"tammik", "helmik", "maalisk", "huhtik", "toukok", "kesäk", "heinäk", "elok", "syysk", "lokak",
     "marrask", "jouluk"},
    {"tammi", "helmi", "maalis", "huhti", "touko", "kesä", "heinä", "elo", "syys", "loka", "marras",
     "joulu"},
    // Polish: the name, its genitive (10 marca), the short forms
    {"styczeń", "luty", "marzec", "kwiecień", "", "czerwiec", "lipiec", "sierpień", "wrzesień",
     "październik", "listopad", "grudzień"},
    {"stycznia", "lutego", "marca", "kwietnia", "maja", "czerwca", "lipca", "sierpnia", "września",
     "października", "listopada", "grudnia"},
    {"sty", "lut", "", "kwi", "", "cze", "lip", "sie", "wrz", "paź", "lis", "gru"},
    // Czech: the name, its genitive (10. března), the short forms
    {"leden", "únor", "březen", "duben", "květen", "červen", "červenec", "srpen", "září", "říjen",
     "", "prosinec"},
    {"ledna", "února", "března", "dubna", "května", "června", "července", "srpna", "", "října",
     "listopadu", "prosince"},
    {"led", "úno", "bře", "dub", "kvě", "čvn", "čvc", "srp", "zář", "říj", "", "pro"},
    // Russian: the name, its genitive (10 марта), the short forms
    {"январь", "февраль", "март", "апрель", "май", "июнь", "июль", "август", "сентябрь", "октябрь",
     "ноябрь", "декабрь"},
    {"января", "февраля", "марта", "апреля", "мая", "июня", "июля", "августа", "сентября",
     "октября", "ноября", "декабря"},
    {"янв", "фев", "мар", "апр", "", "июн", "июл", "авг", "сен", "окт", "ноя", "дек"},
    {"", "февр", "", "", "", "", "", "", "сент", "", "нояб", ""},
    // Turkish
    {"ocak", "şubat", "mart", "nisan", "mayıs", "haziran", "temmuz", "ağustos", "eylül", "ekim",
     "kasım", "aralık"},
    {"oca", "şub", "", "nis", "", "haz", "tem", "ağu", "eyl", "eki", "kas", "ara"},
};

// Weekday names, full and short, Sunday first in each row; a weekday is only recognised (the
// date it stands before or after decides the day), so rows need not line up.
constexpr std::string_view WEEKDAY_NAMES[][7] = {
    // English
    {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"},
    {"sun", "mon", "tue", "wed", "thu", "fri", "sat"},
    {"", "", "tues", "weds", "thur", "thurs", ""},
    // German
    {"sonntag", "montag", "dienstag", "mittwoch", "donnerstag", "freitag", "samstag"},
    {"so", "mo", "di", "mi", "do", "fr", "sa"},
    {"", "", "", "", "", "", "sonnabend"},
    // French
    {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"},
    {"dim", "lun", "mar", "mer", "jeu", "ven", "sam"},
    // Spanish, with and without accents
    {"domingo", "lunes", "martes", "miércoles", "jueves", "viernes", "sábado"},
    {"dom", "", "", "mié", "jue", "vie", "sáb"},
    {"", "", "", "miercoles", "", "", "sabado"},
    {"", "", "", "mie", "", "", "sab"},
    // Portuguese
    {"", "segunda-feira", "terça-feira", "quarta-feira", "quinta-feira", "sexta-feira", ""},
    {"", "segunda", "terça", "quarta", "quinta", "sexta", ""},
    {"", "seg", "ter", "qua", "qui", "sex", ""},
    {"", "", "terca-feira", "", "", "", ""},
    {"", "", "terca", "", "", "", ""},
    // Italian, with and without accents
    {"domenica", "lunedì", "martedì", "mercoledì", "giovedì", "venerdì", "sabato"},
    {"", "lunedi", "martedi", "mercoledi", "giovedi", "venerdi", ""},
    {"", "", "", "", "gio", "", ""},
    // Dutch
    {"zondag", "maandag", "dinsdag", "woensdag", "donderdag", "vrijdag", "zaterdag"},
    {"zo", "ma", "", "wo", "", "vr", "za"},
    // Swedish
    {"söndag", "måndag", "tisdag", "onsdag", "torsdag", "fredag", "lördag"},
    {"sön", "mån", "tis", "ons", "tors", "fre", "lör"},
    // Danish and Norwegian
    {"søndag", "mandag", "tirsdag", "", "", "", "lørdag"},
    {"søn", "man", "tir", "", "tor", "", "lør"},
    // Finnish: the name, its essive (sunnuntaina 10. maaliskuuta), the short forms
    {"sunnuntai", "maanantai", "tiistai", "keskiviikko", "torstai", "perjantai", "lauantai"},
    {"sunnuntaina", "maanantaina", "tiistaina", "keskiviikkona", "torstaina", "perjantaina",
     "lauantaina"},
    {"su", "", "ti", "ke", "to", "pe", "la"},
    // Polish
    {"niedziela", "poniedziałek", "wtorek", "środa", "czwartek", "piątek", "sobota"},
    {"niedz", "pon", "wt", "śr", "czw", "pt", "sob"},
    {"nd", "pn", "", "", "", "", ""},
    // Czech
    {"neděle", "pondělí", "úterý", "středa", "čtvrtek", "pátek", ""},
    {"ne", "po", "út", "st", "čt", "pá", ""},
    // Russian
    {"воскресенье", "понедельник", "вторник", "среда", "четверг", "пятница", "суббота"},
    {"вс", "пн", "вт", "ср", "чт", "пт", "сб"},
    // Turkish
    {"pazar", "pazartesi", "salı", "çarşamba", "perşembe", "cuma", "cumartesi"},
    {"paz", "pzt", "sal", "çar", "per", "cum", "cmt"},
    // Japanese, Chinese and Korean, after the date
    {"日曜日", "月曜日", "火曜日", "水曜日", "木曜日", "金曜日", "土曜日"},
    {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"},
    {"星期天", "周一", "周二", "周三", "周四", "周五", "周六"},
    {"周日", "週一", "週二", "週三", "週四", "週五", "週六"},
    {"週日", "", "", "", "", "", ""},
    {"일요일", "월요일", "화요일", "수요일", "목요일", "금요일", "토요일"},
    // Japanese and Korean short forms, written in brackets after the date: 2024/03/10 (日)
    {"日", "月", "火", "水", "木", "金", "土"},
    {"일", "월", "화", "수", "목", "금", "토"},
};

struct t_OtherWord {
    std::string_view word;
    uint16_t kinds;
};
constexpr t_OtherWord OTHER_WORDS[] = {
    {"den", DATE_WORD_BEFORE_DAY},
    {"le", DATE_WORD_BEFORE_DAY},
    {"de", DATE_WORD_LINK},
    {"del", DATE_WORD_LINK},
    {"st", DATE_WORD_ORDINAL},
    {"nd", DATE_WORD_ORDINAL},
    {"rd", DATE_WORD_ORDINAL},
    {"th", DATE_WORD_ORDINAL},
    {"er", DATE_WORD_ORDINAL},
    {"º", DATE_WORD_ORDINAL},
    {"ª", DATE_WORD_ORDINAL},
    {"г", DATE_WORD_YEAR_MARK},
    {"года", DATE_WORD_YEAR_MARK},
    {"r", DATE_WORD_YEAR_MARK},
    {"roku", DATE_WORD_YEAR_MARK},
    {"at", DATE_WORD_BEFORE_TIME},
    {"um", DATE_WORD_BEFORE_TIME},
    {"à", DATE_WORD_BEFORE_TIME},
    {"a", DATE_WORD_BEFORE_TIME},
    {"la", DATE_WORD_BEFORE_TIME},
    {"las", DATE_WORD_BEFORE_TIME},
    {"às", DATE_WORD_BEFORE_TIME},
    {"alle", DATE_WORD_BEFORE_TIME},
    {"ore", DATE_WORD_BEFORE_TIME},
    {"om", DATE_WORD_BEFORE_TIME},
    {"kl", DATE_WORD_BEFORE_TIME},
    {"klockan", DATE_WORD_BEFORE_TIME},
    {"klo", DATE_WORD_BEFORE_TIME},
    {"kello", DATE_WORD_BEFORE_TIME},
    {"o", DATE_WORD_BEFORE_TIME},
    {"godz", DATE_WORD_BEFORE_TIME},
    {"v", DATE_WORD_BEFORE_TIME},
    {"ve", DATE_WORD_BEFORE_TIME},
    {"в", DATE_WORD_BEFORE_TIME},
    {"saat", DATE_WORD_BEFORE_TIME},
    {"uhr", DATE_WORD_AFTER_TIME},
    {"午前", DATE_WORD_AM},
    {"上午", DATE_WORD_AM},
    {"오전", DATE_WORD_AM},
    {"午後", DATE_WORD_PM},
    {"下午", DATE_WORD_PM},
    {"오후", DATE_WORD_PM},
};

// Heading words, by what they say of a column of numbers.
struct t_HeadingEntry {
    std::string_view word;
    int rank;
    unsigned forms;
};
constexpr unsigned ANY_STAMP = STAMP_SECONDS | STAMP_MILLISECONDS | STAMP_DAYS;
constexpr unsigned UNIX_STAMP = STAMP_SECONDS | STAMP_MILLISECONDS;
constexpr t_HeadingEntry HEADING_WORDS[] = {
    {"ms", 3, STAMP_MILLISECONDS},
    {"msec", 3, STAMP_MILLISECONDS},
    {"msecs", 3, STAMP_MILLISECONDS},
    {"milli", 3, STAMP_MILLISECONDS},
    {"millis", 3, STAMP_MILLISECONDS},
    {"millisecond", 3, STAMP_MILLISECONDS},
    {"milliseconds", 3, STAMP_MILLISECONDS},
    {"sec", 3, STAMP_SECONDS},
    {"secs", 3, STAMP_SECONDS},
    {"second", 3, STAMP_SECONDS},
    {"seconds", 3, STAMP_SECONDS},
    {"serial", 3, STAMP_DAYS},
    {"excel", 3, STAMP_DAYS},
    {"oa", 3, STAMP_DAYS},
    {"oadate", 3, STAMP_DAYS},
    {"days", 3, STAMP_DAYS},
    {"unix", 2, UNIX_STAMP},
    {"epoch", 2, UNIX_STAMP},
    {"posix", 2, UNIX_STAMP},
    {"timestamp", 2, UNIX_STAMP},
    {"timestamps", 2, UNIX_STAMP},
    {"unixtime", 2, UNIX_STAMP},
    {"ts", 2, UNIX_STAMP},
    {"date", 1, ANY_STAMP},
    {"time", 1, ANY_STAMP},
    {"datetime", 1, ANY_STAMP},
    {"sent", 1, ANY_STAMP},
    {"received", 1, ANY_STAMP},
    {"created", 1, ANY_STAMP},
    {"modified", 1, ANY_STAMP},
    {"delivered", 1, ANY_STAMP},
    {"when", 1, ANY_STAMP},
    {"datum", 1, ANY_STAMP},
    {"zeit", 1, ANY_STAMP},
    {"gesendet", 1, ANY_STAMP},
    {"empfangen", 1, ANY_STAMP},
    {"fecha", 1, ANY_STAMP},
    {"hora", 1, ANY_STAMP},
    {"enviado", 1, ANY_STAMP},
    {"recibido", 1, ANY_STAMP},
    {"recebido", 1, ANY_STAMP},
    {"data", 1, ANY_STAMP},
    {"heure", 1, ANY_STAMP},
    {"envoyé", 1, ANY_STAMP},
    {"reçu", 1, ANY_STAMP},
    {"inviato", 1, ANY_STAMP},
    {"ricevuto", 1, ANY_STAMP},
    {"verzonden", 1, ANY_STAMP},
    {"ontvangen", 1, ANY_STAMP},
    {"tid", 1, ANY_STAMP},
    {"skickat", 1, ANY_STAMP},
    {"mottaget", 1, ANY_STAMP},
    {"dato", 1, ANY_STAMP},
    {"sendt", 1, ANY_STAMP},
    {"modtaget", 1, ANY_STAMP},
    {"mottatt", 1, ANY_STAMP},
    {"päivämäärä", 1, ANY_STAMP},
    {"aika", 1, ANY_STAMP},
    {"lähetetty", 1, ANY_STAMP},
    {"vastaanotettu", 1, ANY_STAMP},
    {"wysłano", 1, ANY_STAMP},
    {"odebrano", 1, ANY_STAMP},
    {"czas", 1, ANY_STAMP},
    {"odesláno", 1, ANY_STAMP},
    {"přijato", 1, ANY_STAMP},
    {"čas", 1, ANY_STAMP},
    {"дата", 1, ANY_STAMP},
    {"время", 1, ANY_STAMP},
    {"отправлено", 1, ANY_STAMP},
    {"получено", 1, ANY_STAMP},
    {"tarih", 1, ANY_STAMP},
    {"zaman", 1, ANY_STAMP},
    {"gönderildi", 1, ANY_STAMP},
    {"alındı", 1, ANY_STAMP},
};
// Japanese, Chinese and Korean write headings without blanks between words: these are looked
// for anywhere in a heading.
constexpr std::string_view HEADING_DATE_PARTS[] = {"日付", "日時", "日期", "時間",
                                                   "时间", "날짜", "일시", "시간"};

// No word of the tables is longer than this in bytes, folded.
constexpr size_t LONGEST_WORD = 40;

// Writes the folded word into `out`; none when it is longer than any word of the tables.
std::optional<std::string_view> FoldInto(std::string_view word,
                                         std::array<char, LONGEST_WORD + 4> &out) {
    size_t length = 0;
    for (size_t at = 0; at < word.size();) {
        char encoded[4];
        const size_t size = EncodeUTF8(FoldCase(DecodeUTF8(word, at)), encoded);
        if (length + size > LONGEST_WORD)
            return std::nullopt;
        std::copy(encoded, encoded + size, out.data() + length);
        length += size;
    }
    return std::string_view(out.data(), length);
}

struct t_Entry {
    std::string folded;
    t_DateWord meaning;
    bool operator<(const t_Entry &other) const { return folded < other.folded; }
};

// Every word of the tables, folded and sorted once, a word's meanings in one entry.
const std::vector<t_Entry> &Entries() {
    static const std::vector<t_Entry> entries = [] {
        std::vector<t_Entry> all;
        const auto add = [&all](std::string_view word, int month, uint16_t kinds) {
            if (word.empty())
                return;
            std::array<char, LONGEST_WORD + 4> buffer;
            const std::optional<std::string_view> folded = FoldInto(word, buffer);
            all.push_back({std::string(folded.value_or(word)), {month, kinds}});
        };
        for (const auto &row : MONTH_NAMES)
            for (int m = 0; m < 12; ++m)
                add(row[m], m + 1, 0);
        for (const auto &row : WEEKDAY_NAMES)
            for (const std::string_view name : row)
                add(name, 0, DATE_WORD_WEEKDAY);
        for (const t_OtherWord &other : OTHER_WORDS)
            add(other.word, 0, other.kinds);
        std::stable_sort(all.begin(), all.end());
        std::vector<t_Entry> merged;
        for (t_Entry &entry : all) {
            if (!merged.empty() && merged.back().folded == entry.folded) {
                merged.back().meaning.kinds |= entry.meaning.kinds;
                if (merged.back().meaning.month == 0)
                    merged.back().meaning.month = entry.meaning.month;
            } else {
                merged.push_back(std::move(entry));
            }
        }
        return merged;
    }();
    return entries;
}

t_HeadingWord LookUpHeadingWord(std::string_view word) {
    std::array<char, LONGEST_WORD + 4> buffer;
    const std::optional<std::string_view> folded = FoldInto(word, buffer);
    if (!folded)
        return {};
    for (const t_HeadingEntry &entry : HEADING_WORDS)
        if (entry.word == *folded)
            return {entry.rank, entry.forms};
    return {};
}

bool IsAsciiUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool IsAsciiLower(char c) {
    return c >= 'a' && c <= 'z';
}
// A byte of a word of a heading: a letter, or any byte of a character beyond ASCII.
bool IsWordByte(char c) {
    return IsAsciiUpper(c) || IsAsciiLower(c) || static_cast<unsigned char>(c) >= 0x80;
}

} // namespace

t_DateWord LookUpDateWord(std::string_view word) {
    std::array<char, LONGEST_WORD + 4> buffer;
    const std::optional<std::string_view> folded = FoldInto(word, buffer);
    if (!folded || folded->empty())
        return {};
    const std::vector<t_Entry> &entries = Entries();
    const auto found = std::lower_bound(
        entries.begin(), entries.end(), *folded,
        [](const t_Entry &entry, std::string_view key) { return entry.folded < key; });
    if (found == entries.end() || found->folded != *folded)
        return {};
    return found->meaning;
}

t_HeadingWord HeadingWordsOf(std::string_view heading) {
    t_HeadingWord strongest;
    const auto take = [&strongest](t_HeadingWord word) {
        if (word.rank > strongest.rank)
            strongest = word;
        else if (word.rank == strongest.rank && word.rank > 0)
            strongest.forms |= word.forms;
    };
    for (size_t at = 0; at < heading.size();) {
        if (!IsWordByte(heading[at])) {
            ++at;
            continue;
        }
        // A word ends at a sign, and where a small letter is followed by a capital
        // ("SentOn") or a capital by a capital and a small letter ("OADate").
        size_t end = at + 1;
        while (end < heading.size() && IsWordByte(heading[end]) &&
               !(IsAsciiUpper(heading[end]) && IsAsciiLower(heading[end - 1])) &&
               !(IsAsciiUpper(heading[end]) && IsAsciiUpper(heading[end - 1]) &&
                 end + 1 < heading.size() && IsAsciiLower(heading[end + 1])))
            ++end;
        take(LookUpHeadingWord(heading.substr(at, end - at)));
        at = end;
    }
    for (const std::string_view part : HEADING_DATE_PARTS)
        if (heading.find(part) != std::string_view::npos)
            take({1, ANY_STAMP});
    return strongest;
}

} // namespace quillmor
