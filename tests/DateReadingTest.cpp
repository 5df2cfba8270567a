#include "message/DateReading.h"

#include "AllocationCounter.h"
#include "TimeZoneGuard.h"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>
#include <vector>

using namespace quillmor;

namespace {

// Reading depends on neither the zone nor the locale; each test says which it runs under, so
// that a machine's own cannot make it pass.
class DateReading : public testing::Test {
protected:
    DateReading() : zone(BERLIN) { std::setlocale(LC_ALL, "C"); }
    TimeZoneGuard zone;
};

struct WordCase {
    const char *name;
    const char *text;
    const char *expected; // "yyyy/mm/dd hh:nn:ss"
    std::optional<int> zone = std::nullopt;
    DayOrder order = DayOrder::MonthFirst;
};

void PrintTo(const WordCase &c, std::ostream *os) {
    *os << c.name;
}

class WordCases : public testing::TestWithParam<WordCase> {
protected:
    TimeZoneGuard zone{BERLIN};
};

TEST_P(WordCases, ReadTheDateTheTimeAndTheZone) {
    const WordCase &c = GetParam();
    t_Message message;
    message.dateText = c.text;
    EXPECT_EQ(ReadMessageDate(message, t_DateRules{c.order, std::nullopt}), std::nullopt);
    ASSERT_TRUE(message.date);
    EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:nn:ss", *message.date), c.expected);
    EXPECT_EQ(message.dateZone, c.zone);
    // The recogniser of columns takes what is read, in either order.
    EXPECT_TRUE(IsDateText(c.text));
}

const auto CaseName = [](const auto &row) { return std::string(row.param.name); };

INSTANTIATE_TEST_SUITE_P(
    English, WordCases,
    testing::Values(
        WordCase{"day_month_year", "10 March 2024 14:05", "2024/03/10 14:05:00"},
        WordCase{"month_day_comma_year_pm", "March 10, 2024 2:05 PM", "2024/03/10 14:05:00"},
        WordCase{"dashes_and_seconds", "10-Mar-2024 14:05:30", "2024/03/10 14:05:30"},
        WordCase{"long_date_with_weekday", "Sunday, March 10, 2024 2:05 PM", "2024/03/10 14:05:00"},
        WordCase{"ordinal_and_small_am", "March 1st, 2024 9:00 am", "2024/03/01 09:00:00"},
        WordCase{"at_before_the_time", "March 10, 2024 at 2:05 PM", "2024/03/10 14:05:00"},
        WordCase{"comma_after_the_year", "March 10, 2024, 2:05 PM", "2024/03/10 14:05:00"},
        WordCase{"sept_with_dot_midnight", "Sept. 3, 2024 12:00 AM", "2024/09/03 00:00:00"},
        WordCase{"capitals_without_time", "10 MARCH 2024", "2024/03/10 00:00:00"},
        WordCase{"narrow_space_before_pm", "March 10, 2024, 2:05\xE2\x80\xAFPM",
                 "2024/03/10 14:05:00"},
        WordCase{"dotted_pm", "March 10, 2024 2:05 p.m.", "2024/03/10 14:05:00"},
        WordCase{"named_zone", "March 10, 2024 2:05 PM EST", "2024/03/10 14:05:00", -5 * 3600},
        WordCase{"utc_with_offset", "10 March 2024 14:05 UTC+01:00", "2024/03/10 14:05:00", 3600},
        WordCase{"gmt_with_one_digit_offset", "10 March 2024 14:05 GMT-5", "2024/03/10 14:05:00",
                 -5 * 3600},
        WordCase{"mail_form_with_comment", "Sun, 10 Mar 2024 14:05:00 +0100 (CET)",
                 "2024/03/10 14:05:00", 3600},
        WordCase{"numeric_offset_with_colon", "10 March 2024 14:05:09 -03:30",
                 "2024/03/10 14:05:09", -(3 * 3600 + 30 * 60)}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    German, WordCases,
    testing::Values(
        WordCase{"day_dot_month", "10. März 2024 14:05", "2024/03/10 14:05:00"},
        WordCase{"long_date", "Sonntag, 10. März 2024 14:05", "2024/03/10 14:05:00"},
        WordCase{"um_and_uhr", "Sonntag, 10. März 2024 um 14:05 Uhr", "2024/03/10 14:05:00"},
        WordCase{"capitals_short_with_dot", "10. MÄR. 2024 14:05", "2024/03/10 14:05:00"},
        WordCase{"short_weekday_numbers", "So., 10.03.2024 14:05", "2024/03/10 14:05:00"},
        WordCase{"austrian_january", "10. Jänner 2024 08:00", "2024/01/10 08:00:00"},
        WordCase{"mrz", "10. Mrz 2024", "2024/03/10 00:00:00"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    French, WordCases,
    testing::Values(WordCase{"a_before_the_time", "5 mars 2024 à 09:30", "2024/03/05 09:30:00"},
                    WordCase{"weekday", "mardi 5 mars 2024 09:30", "2024/03/05 09:30:00"},
                    WordCase{"premier_and_h", "1er février 2024 14h05", "2024/02/01 14:05:00"},
                    WordCase{"short_weekday_is_also_a_month", "mar. 5 mars 2024 9 h 30",
                             "2024/03/05 09:30:00"},
                    WordCase{"without_accents", "5 fevrier 2024", "2024/02/05 00:00:00"},
                    WordCase{"le_before_the_day", "le 5 mars 2024 à 09:30", "2024/03/05 09:30:00"},
                    WordCase{"capitals", "5 AOÛT 2024", "2024/08/05 00:00:00"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Spanish, WordCases,
    testing::Values(WordCase{"de_between_the_parts", "10 de marzo de 2024 14:05",
                             "2024/03/10 14:05:00"},
                    WordCase{"weekday_and_spaced_pm", "domingo, 10 de marzo de 2024 2:05 p. m.",
                             "2024/03/10 14:05:00"},
                    WordCase{"a_las", "10 de marzo de 2024 a las 14:05", "2024/03/10 14:05:00"},
                    WordCase{"short_names_with_accent", "mié 6 mar 2024", "2024/03/06 00:00:00"},
                    WordCase{"del_before_the_year", "10 de marzo del 2024", "2024/03/10 00:00:00"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Portuguese, WordCases,
    testing::Values(WordCase{"as_before_the_time", "domingo, 10 de março de 2024 às 14:05",
                             "2024/03/10 14:05:00"},
                    WordCase{"hyphenated_weekday", "segunda-feira, 11 de março de 2024 09:00",
                             "2024/03/11 09:00:00"},
                    WordCase{"capitals", "10 DE MARÇO DE 2024", "2024/03/10 00:00:00"},
                    WordCase{"short_october", "10 out 2024", "2024/10/10 00:00:00"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Italian, WordCases,
    testing::Values(WordCase{"weekday", "domenica 10 marzo 2024 14:05", "2024/03/10 14:05:00"},
                    WordCase{"short_may_alle", "10 mag 2024 alle 14:05", "2024/05/10 14:05:00"},
                    WordCase{"ore_and_dotted_time", "lunedì 11 marzo 2024 ore 9.00",
                             "2024/03/11 09:00:00"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Dutch, WordCases,
    testing::Values(WordCase{"weekday", "zondag 10 maart 2024 14:05", "2024/03/10 14:05:00"},
                    WordCase{"mrt_and_om", "10 mrt. 2024 om 14:05", "2024/03/10 14:05:00"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Nordic, WordCases,
    testing::Values(
        WordCase{"swedish_den_and_kl", "söndag den 10 mars 2024 kl. 14:05", "2024/03/10 14:05:00"},
        WordCase{"swedish_dotted_time", "10 maj 2024 14.05", "2024/05/10 14:05:00"},
        WordCase{"danish", "søndag den 10. marts 2024 kl. 14.05", "2024/03/10 14:05:00"},
        WordCase{"norwegian", "søndag 10. mars 2024 kl. 14:05", "2024/03/10 14:05:00"},
        WordCase{"norwegian_short_december", "10. des. 2024", "2024/12/10 00:00:00"},
        WordCase{"finnish_numbers_and_dotted_time", "ma 11.3.2024 9.00", "2024/03/11 09:00:00"},
        WordCase{"finnish_partitive_klo_seconds", "sunnuntai 10. maaliskuuta 2024 klo 14.05.30",
                 "2024/03/10 14:05:30"},
        WordCase{"finnish_essive_weekday", "sunnuntaina 10. maaliskuuta 2024",
                 "2024/03/10 00:00:00"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Slavic, WordCases,
    testing::Values(
        WordCase{"polish_genitive", "niedziela, 10 marca 2024 14:05", "2024/03/10 14:05:00"},
        WordCase{"polish_r_and_o_godz", "10 marca 2024 r. o godz. 14:05", "2024/03/10 14:05:00"},
        WordCase{"polish_capitals", "PONIEDZIAŁEK, 11 MARCA 2024", "2024/03/11 00:00:00"},
        WordCase{"czech_genitive", "neděle 10. března 2024 14:05", "2024/03/10 14:05:00"},
        WordCase{"czech_capitals_and_v", "10. BŘEZNA 2024 v 14:05", "2024/03/10 14:05:00"},
        WordCase{"russian_genitive_and_year_mark", "10 марта 2024 г. 14:05", "2024/03/10 14:05:00"},
        WordCase{"russian_weekday_and_v", "воскресенье, 10 марта 2024 г. в 14:05",
                 "2024/03/10 14:05:00"},
        WordCase{"russian_capitals", "10 МАРТА 2024", "2024/03/10 00:00:00"},
        WordCase{"russian_short_september", "10 сент. 2024", "2024/09/10 00:00:00"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Turkish, WordCases,
    testing::Values(WordCase{"weekday_after_the_date", "10 Mart 2024 Pazar 14:05",
                             "2024/03/10 14:05:00"},
                    WordCase{"capital_dotless_i", "10 MAYIS 2024 14:05", "2024/05/10 14:05:00"},
                    WordCase{"capital_dotted_i", "10 NİSAN 2024", "2024/04/10 00:00:00"},
                    WordCase{"g_with_breve", "10 Ağustos 2024 Cumartesi", "2024/08/10 00:00:00"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    EastAsian, WordCases,
    testing::Values(WordCase{"japanese", "2024年3月10日 14:05", "2024/03/10 14:05:00"},
                    WordCase{"japanese_weekday_in_brackets_and_marked_time",
                             "2024年3月10日(日) 14時05分", "2024/03/10 14:05:00"},
                    WordCase{"japanese_afternoon_before_the_time", "2024年3月10日 午後2:05",
                             "2024/03/10 14:05:00"},
                    WordCase{"chinese_weekday_and_afternoon", "2024年3月10日 星期日 下午2:05",
                             "2024/03/10 14:05:00"},
                    WordCase{"korean", "2024년 3월 10일 14:05", "2024/03/10 14:05:00"},
                    WordCase{"korean_weekday_and_afternoon", "2024년 3월 10일 일요일 오후 2:05",
                             "2024/03/10 14:05:00"},
                    WordCase{"korean_marked_time", "2024년 3월 10일 (일) 오후 2시 5분",
                             "2024/03/10 14:05:00"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Numbers, WordCases,
    testing::Values(
        WordCase{"weekday_before_month_first", "Mon 3/11/2024 9:00 AM", "2024/03/11 09:00:00"},
        // 3 November 2024 is a Sunday: the weekday that says otherwise is passed over.
        WordCase{"weekday_that_contradicts_day_first", "Mon 3/11/2024 9:00 AM",
                 "2024/11/03 09:00:00", std::nullopt, DayOrder::DayFirst},
        WordCase{"year_first_with_dots", "2024.03.10 14:05", "2024/03/10 14:05:00"},
        WordCase{"year_first_without_zeros", "2024-3-10 14:05", "2024/03/10 14:05:00"},
        WordCase{"dotted_time_after_numbers", "10.05.2011 08.34", "2011/05/10 08:34:00"},
        WordCase{"weekday_after_year_first", "2024/03/10 (So) 14:05", "2024/03/10 14:05:00"}),
    CaseName);

// Each language's months in order, as its long dates write them, so that a name in the wrong
// place of the table shows.
TEST_F(DateReading, EveryMonthOfEveryLanguageIsItsMonth) {
    const struct {
        const char *language;
        std::vector<std::string> months;
    } cases[] = {
        {"english",
         {"January", "February", "March", "April", "May", "June", "July", "August", "September",
          "October", "November", "December"}},
        {"german",
         {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September",
          "Oktober", "November", "Dezember"}},
        {"french",
         {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre",
          "octobre", "novembre", "décembre"}},
        {"spanish",
         {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre",
          "octubre", "noviembre", "diciembre"}},
        {"portuguese",
         {"janeiro", "fevereiro", "março", "abril", "maio", "junho", "julho", "agosto", "setembro",
          "outubro", "novembro", "dezembro"}},
        {"italian",
         {"gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto",
          "settembre", "ottobre", "novembre", "dicembre"}},
        {"dutch",
         {"januari", "februari", "maart", "april", "mei", "juni", "juli", "augustus", "september",
          "oktober", "november", "december"}},
        {"swedish",
         {"januari", "februari", "mars", "april", "maj", "juni", "juli", "augusti", "september",
          "oktober", "november", "december"}},
        {"danish",
         {"januar", "februar", "marts", "april", "maj", "juni", "juli", "august", "september",
          "oktober", "november", "december"}},
        {"norwegian",
         {"januar", "februar", "mars", "april", "mai", "juni", "juli", "august", "september",
          "oktober", "november", "desember"}},
        {"finnish",
         {"tammikuuta", "helmikuuta", "maaliskuuta", "huhtikuuta", "toukokuuta", "kesäkuuta",
          "heinäkuuta", "elokuuta", "syyskuuta", "lokakuuta", "marraskuuta", "joulukuuta"}},
        {"polish",
         {"stycznia", "lutego", "marca", "kwietnia", "maja", "czerwca", "lipca", "sierpnia",
          "września", "października", "listopada", "grudnia"}},
        {"czech",
         {"ledna", "února", "března", "dubna", "května", "června", "července", "srpna", "září",
          "října", "listopadu", "prosince"}},
        {"russian",
         {"января", "февраля", "марта", "апреля", "мая", "июня", "июля", "августа", "сентября",
          "октября", "ноября", "декабря"}},
        {"turkish",
         {"Ocak", "Şubat", "Mart", "Nisan", "Mayıs", "Haziran", "Temmuz", "Ağustos", "Eylül",
          "Ekim", "Kasım", "Aralık"}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(c.months.size(), 12u) << c.language;
        for (int month = 1; month <= 12; ++month) {
            t_Message message;
            message.dateText = "7 " + c.months[month - 1] + " 2024";
            EXPECT_EQ(ReadMessageDate(message), std::nullopt) << c.language << " " << month;
            EXPECT_EQ(message.date, EncodeDate(2024, month, 7)) << c.language << " " << month;
        }
    }
}

// Each language's weekdays, full and short, before a date (after it in Japanese, Chinese and
// Korean, as they write them).
TEST_F(DateReading, EveryWeekdayOfEveryLanguageIsPassedOver) {
    const struct {
        const char *language;
        const char *before, *after;
        std::vector<std::string> weekdays;
    } cases[] = {
        {"english",
         "",
         ", 7 March 2024",
         {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sun",
          "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}},
        {"german",
         "",
         ", 7. März 2024",
         {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "So.",
          "Mo.", "Di.", "Mi.", "Do.", "Fr.", "Sa."}},
        {"french",
         "",
         " 7 mars 2024",
         {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dim.", "lun.",
          "mar.", "mer.", "jeu.", "ven.", "sam."}},
        {"spanish",
         "",
         ", 7 de marzo de 2024",
         {"domingo", "lunes", "martes", "miércoles", "jueves", "viernes", "sábado", "dom", "lun",
          "mar", "mié", "jue", "vie", "sáb"}},
        {"portuguese",
         "",
         ", 7 de março de 2024",
         {"domingo", "segunda-feira", "terça-feira", "quarta-feira", "quinta-feira", "sexta-feira",
          "sábado", "dom", "seg", "ter", "qua", "qui", "sex", "sáb"}},
        {"italian",
         "",
         " 7 marzo 2024",
         {"domenica", "lunedì", "martedì", "mercoledì", "giovedì", "venerdì", "sabato", "dom",
          "lun", "mar", "mer", "gio", "ven", "sab"}},
        {"dutch",
         "",
         " 7 maart 2024",
         {"zondag", "maandag", "dinsdag", "woensdag", "donderdag", "vrijdag", "zaterdag", "zo",
          "ma", "di", "wo", "do", "vr", "za"}},
        {"swedish",
         "",
         " den 7 mars 2024",
         {"söndag", "måndag", "tisdag", "onsdag", "torsdag", "fredag", "lördag", "sön", "mån",
          "tis", "ons", "tors", "fre", "lör"}},
        {"danish_and_norwegian",
         "",
         " 7. marts 2024",
         {"søndag", "mandag", "tirsdag", "onsdag", "torsdag", "fredag", "lørdag", "søn.", "man.",
          "tir.", "ons.", "tor.", "fre.", "lør."}},
        {"finnish",
         "",
         " 7.3.2024",
         {"sunnuntai", "maanantai", "tiistai", "keskiviikko", "torstai", "perjantai", "lauantai",
          "su", "ma", "ti", "ke", "to", "pe", "la"}},
        {"polish",
         "",
         ", 7 marca 2024",
         {"niedziela", "poniedziałek", "wtorek", "środa", "czwartek", "piątek", "sobota", "niedz.",
          "pon.", "wt.", "śr.", "czw.", "pt.", "sob."}},
        {"czech",
         "",
         " 7. března 2024",
         {"neděle", "pondělí", "úterý", "středa", "čtvrtek", "pátek", "sobota", "ne", "po", "út",
          "st", "čt", "pá", "so"}},
        {"russian",
         "",
         ", 7 марта 2024 г.",
         {"воскресенье", "понедельник", "вторник", "среда", "четверг", "пятница", "суббота", "вс",
          "пн", "вт", "ср", "чт", "пт", "сб"}},
        {"turkish",
         "7 Mart 2024 ",
         "",
         {"Pazar", "Pazartesi", "Salı", "Çarşamba", "Perşembe", "Cuma", "Cumartesi", "Paz", "Pzt",
          "Sal", "Çar", "Per", "Cum", "Cmt"}},
        {"japanese",
         "2024年3月7日 ",
         "",
         {"日曜日", "月曜日", "火曜日", "水曜日", "木曜日", "金曜日", "土曜日", "(日)", "(月)",
          "(火)", "(水)", "(木)", "(金)", "(土)"}},
        {"chinese",
         "2024年3月7日 ",
         "",
         {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六", "周日", "周一",
          "周二", "周三", "周四", "周五", "周六"}},
        {"korean",
         "2024년 3월 7일 ",
         "",
         {"일요일", "월요일", "화요일", "수요일", "목요일", "금요일", "토요일", "(일)", "(월)",
          "(화)", "(수)", "(목)", "(금)", "(토)"}},
    };
    for (const auto &c : cases) {
        for (const std::string &weekday : c.weekdays) {
            t_Message message;
            message.dateText = c.before + weekday + c.after;
            EXPECT_EQ(ReadMessageDate(message), std::nullopt) << c.language << " " << weekday;
            EXPECT_EQ(message.date, EncodeDate(2024, 3, 7)) << c.language << " " << weekday;
        }
    }
}

// A weekday is not checked against its date: the date wins, and no error is given.
TEST_F(DateReading, AWeekdayThatContradictsTheDateIsPassedOver) {
    const struct {
        const char *name;
        const char *text;
        const char *expected;
    } cases[] = {
        // 11 March 2024 is a Monday, 10 March a Sunday.
        {"english_long_date", "Sunday, March 11, 2024 2:05 PM", "2024/03/11 14:05:00"},
        {"german", "Montag, 10. März 2024 14:05", "2024/03/10 14:05:00"},
        {"turkish_after_the_date", "10 Mart 2024 Pazartesi", "2024/03/10 00:00:00"},
        {"mail_form", "Mon, 10 Mar 2024 14:05:00 +0000", "2024/03/10 14:05:00"},
    };
    for (const auto &c : cases) {
        t_Message message;
        message.dateText = c.text;
        EXPECT_EQ(ReadMessageDate(message), std::nullopt) << c.name;
        ASSERT_TRUE(message.date) << c.name;
        EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:nn:ss", *message.date), c.expected) << c.name;
    }
}

TEST_F(DateReading, TextsOfNoFormAreRejectedAndAreNoDateTexts) {
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"weekday_alone", "Sunday"},
        {"no_year", "10 March"},
        {"year_of_five_digits", "10 March 20245"},
        {"no_such_word", "10 Marchy 2024"},
        {"no_such_day", "31 April 2024"},
        {"leap_day_of_no_leap_year", "29 février 2023"},
        {"pm_after_hour_13", "March 10, 2024 13:05 PM"},
        {"hour_25", "10 de marzo de 2024 25:00"},
        {"word_before_no_time", "March 10, 2024 at"},
        {"bad_zone", "10 March 2024 14:05 +1"},
        {"text_after_the_time", "10 March 2024 14:05 sharp"},
        {"month_13_with_markers", "2024年13月10日"},
        {"words_around_a_date", "Re: meeting on 10 March 2024"},
        {"two_weekdays", "Sunday Monday 10 March 2024"},
        {"minute_of_one_digit", "10 March 2024 14.5"},
    };
    for (const auto &c : cases) {
        t_Message message;
        message.dateText = c.text;
        EXPECT_EQ(ReadMessageDate(message),
                  "'" + c.text + "' is not a date in any form that is read")
            << c.name;
        EXPECT_EQ(message.date, std::nullopt) << c.name;
        EXPECT_FALSE(IsDateText(c.text)) << c.name;
    }
}

// One rule for a zone in every form: at most 23 hours and 59 minutes either way, the most that
// mail readers take. A zone past it rejects the whole text, so that the message is dated with
// the time of writing rather than given a Date that readers cannot read.
TEST_F(DateReading, ZonesPastADayAreRejectedInEveryForm) {
    const std::string REJECTED = "' is not a date in any form that is read";
    const struct {
        const char *name;
        std::string text;
        std::optional<int> zone; // none: rejected
    } cases[] = {
        {"mail_form_largest_east", "Tue, 05 Mar 2024 14:07:09 +2359", 23 * 3600 + 59 * 60},
        {"mail_form_largest_west", "Tue, 05 Mar 2024 14:07:09 -2359", -(23 * 3600 + 59 * 60)},
        {"mail_form_14_hours", "Tue, 05 Mar 2024 14:07:09 +1400", 14 * 3600},
        {"mail_form_99_hours", "Tue, 05 Mar 2024 14:07:09 +9959", std::nullopt},
        {"mail_form_24_hours_west", "Tue, 05 Mar 2024 14:07:09 -2400", std::nullopt},
        {"mail_form_60_minutes", "Tue, 05 Mar 2024 14:07:09 +0160", std::nullopt},
        {"mail_form_with_comment_99_hours", "Tue, 05 Mar 2024 14:07:09 +9900 (XYZ)", std::nullopt},
        {"universal_name_24_hours", "Tue, 05 Mar 2024 14:07:09 GMT+24", std::nullopt},
        {"iso_15_hours", "2024-03-05T14:07:09+15:00", 15 * 3600},
        {"iso_largest_west", "2024-03-05T14:07:09-23:59", -(23 * 3600 + 59 * 60)},
        {"iso_24_hours", "2024-03-05T14:07:09+24:00", std::nullopt},
        {"iso_60_minutes", "2024-03-05T14:07:09+0160", std::nullopt},
        {"words_form_24_hours", "5 March 2024 14:07 -2400", std::nullopt},
    };
    for (const auto &c : cases) {
        t_Message message;
        message.dateText = c.text;
        const std::optional<std::string> error = ReadMessageDate(message);
        if (c.zone) {
            EXPECT_EQ(error, std::nullopt) << c.name;
            EXPECT_TRUE(message.date) << c.name;
            EXPECT_EQ(message.dateZone, c.zone) << c.name;
        } else {
            EXPECT_EQ(error, "'" + c.text + REJECTED) << c.name;
            EXPECT_EQ(message.date, std::nullopt) << c.name;
        }
        EXPECT_EQ(IsDateText(c.text), c.zone.has_value()) << c.name;
    }
}

TEST_F(DateReading, IsDateTextTakesEveryFormButABareNumber) {
    const struct {
        const char *name;
        std::string text;
        bool date;
    } cases[] = {
        {"export_form", "1998/09/04 14:05", true},
        {"iso_with_zone", "2024-03-10T14:05:00+01:00", true},
        {"mail_form", "Tue, 05 Mar 2024 14:07:09 +0100", true},
        {"numbers_either_order", "05/10/2011 08:34", true},
        {"numbers_day_over_12", "25/05/2011", true},
        {"numbers_month_over_12_second", "05/25/2011", true},
        {"numbers_both_over_12", "25/25/2011", false},
        {"blanks_around", "  10 March 2024  ", true},
        {"seconds_since_1970", "1710079500", false},
        {"milliseconds", "1710079500123", false},
        {"serial_days", "45361.5868", false},
        {"year_alone", "2024", false},
        {"empty", "", false},
        {"blank", "   ", false},
        {"plain_words", "Quarterly report", false},
        {"date_then_a_long_text", "10 March 2024 " + std::string(200, 'x'), false},
        {"date_with_many_blanks_inside", "10 March 2024" + std::string(200, ' ') + "14:05", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsDateText(c.text), c.date) << c.name;
}

TEST_F(DateReading, IsDateTextAllocatesNothing) {
    const std::vector<std::string> texts = {"10 March 2024 14:05",
                                            "Sonntag, 10. März 2024 14:05",
                                            "2024年3月10日 14:05",
                                            "2024-03-10T14:05:00+01:00",
                                            "Tue, 05 Mar 2024 14:07:09 GMT",
                                            "05/10/2011 08:34:36 PM",
                                            "1998/09/04 14:05",
                                            "1998/13/04 14:05",
                                            "Quarterly report",
                                            "1710079500",
                                            "ma 11.3.2024 9.00",
                                            std::string(100000, 'x')};
    for (const std::string &text : texts) // the tables are made on the first call
        (void)IsDateText(text);
    const size_t before = allocationcounter::Allocations();
    size_t dates = 0;
    for (const std::string &text : texts)
        dates += IsDateText(text);
    EXPECT_EQ(allocationcounter::Allocations() - before, 0u);
    EXPECT_EQ(dates, 8u);
}

TEST_F(DateReading, AWeekdayBeforeNumbersLeavesTheirOrderToBeShownOrDecided) {
    EXPECT_TRUE(NeedsDayOrder("Mon 3/11/2024 9:00 AM"));
    EXPECT_EQ(OrderShownBy("Mon 3/11/2024 9:00 AM"), std::nullopt);
    EXPECT_EQ(OrderShownBy("Thu, 25/04/2024"), DayOrder::DayFirst);
    EXPECT_EQ(OrderShownBy("ma 11.3.2024 9.00"), DayOrder::DayFirst);
    EXPECT_FALSE(NeedsDayOrder("Sunday, March 10, 2024 2:05 PM"));
    EXPECT_FALSE(NeedsDayOrder("10. März 2024"));
}

struct NumericCase {
    const char *name;
    const char *heading;
    std::vector<std::string> values;
    std::optional<NumericDates> expected;
};

void PrintTo(const NumericCase &c, std::ostream *os) {
    *os << c.name;
}

class NumericCases : public testing::TestWithParam<NumericCase> {};

TEST_P(NumericCases, DecideTheColumnOnce) {
    const NumericCase &c = GetParam();
    EXPECT_EQ(NumericDatesOf(c.heading, c.values), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    DateReading, NumericCases,
    testing::Values(
        NumericCase{"seconds_under_timestamp",
                    "timestamp",
                    {"1710079500", "", "1710083100.5", "631152000"},
                    NumericDates::UnixSeconds},
        NumericCase{"seconds_without_a_heading_word",
                    "Column 7",
                    {"1710079500", "1710083100"},
                    NumericDates::UnixSeconds},
        NumericCase{"milliseconds_under_ms",
                    "sent_ms",
                    {"1710079500123", "1710083100000"},
                    NumericDates::UnixMilliseconds},
        NumericCase{"milliseconds_without_a_heading_word",
                    "X",
                    {"1710079500123"},
                    NumericDates::UnixMilliseconds},
        NumericCase{"serial_days_under_date",
                    "Date",
                    {"45361.5868", "45362", " "},
                    NumericDates::SpreadsheetDays},
        NumericCase{"serial_days_with_decimal_comma",
                    "Datum",
                    {"45361,5868"},
                    NumericDates::SpreadsheetDays},
        NumericCase{"serial_days_from_1990", "Serial", {"32874"}, NumericDates::SpreadsheetDays},
        NumericCase{"serial_day_before_1990", "Serial", {"32873.9"}, std::nullopt},
        NumericCase{
            "serial_day_of_2100_is_the_last", "Serial", {"73051.5"}, NumericDates::SpreadsheetDays},
        NumericCase{"serial_day_after_2100", "Serial", {"73052"}, std::nullopt},
        NumericCase{"one_value_out_of_range",
                    "timestamp",
                    {"1710079500", "1710083100", "123"},
                    std::nullopt},
        NumericCase{"one_value_not_a_number", "Date", {"1710079500", "yesterday"}, std::nullopt},
        NumericCase{"values_of_two_forms", "Date", {"1710079500", "45361.5"}, std::nullopt},
        // Every form fits a sample without values: none is plain.
        NumericCase{"no_value_fits_every_form_and_decides_none", "Date", {"", "  "}, std::nullopt},
        NumericCase{"no_value_even_under_ms", "ms", {""}, std::nullopt},
        NumericCase{"heading_names_a_form_the_values_do_not_fit",
                    "Date (ms)",
                    {"1710079500"},
                    std::nullopt},
        NumericCase{"the_unit_word_outranks_the_date_word",
                    "Date (ms)",
                    {"1710079500123"},
                    NumericDates::UnixMilliseconds},
        NumericCase{"words_split_at_changes_of_case",
                    "SentTimestampMs",
                    {"1710079500123"},
                    NumericDates::UnixMilliseconds},
        NumericCase{"a_unix_word_takes_no_serial_days", "epoch", {"45361.5"}, std::nullopt},
        NumericCase{"milliseconds_with_a_fraction", "ms", {"1710079500123.5"}, std::nullopt},
        NumericCase{"a_sign_is_no_stamp", "timestamp", {"-1710079500"}, std::nullopt},
        NumericCase{"dates_in_words_are_no_stamps", "Date", {"10 March 2024"}, std::nullopt}),
    CaseName);

struct StampCase {
    const char *name;
    NumericDates form;
    const char *text;
    const char *expected; // "yyyy/mm/dd hh:nn:ss", or the error
    std::optional<int> zone;
};

void PrintTo(const StampCase &c, std::ostream *os) {
    *os << c.name;
}

class StampCases : public testing::TestWithParam<StampCase> {
protected:
    TimeZoneGuard zone{NEW_YORK};
};

TEST_P(StampCases, ReadAsTheColumnSays) {
    const StampCase &c = GetParam();
    t_Message message;
    message.dateText = c.text;
    const std::optional<std::string> rejected =
        ReadMessageDate(message, t_DateRules{DayOrder::DayFirst, c.form});
    const std::string got = message.date ? FormatDateTime("yyyy/mm/dd hh:nn:ss", *message.date)
                                         : rejected.value_or("neither date nor error");
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(message.dateZone, c.zone);
}

INSTANTIATE_TEST_SUITE_P(
    DateReading, StampCases,
    testing::Values(
        StampCase{"unix_seconds_are_utc", NumericDates::UnixSeconds, "1710079500",
                  "2024/03/10 14:05:00", 0},
        StampCase{"fraction_of_a_second_dropped", NumericDates::UnixSeconds, "1710079500.999",
                  "2024/03/10 14:05:00", 0},
        StampCase{"nine_digits_of_the_nineties", NumericDates::UnixSeconds, "631152000",
                  "1990/01/01 00:00:00", 0},
        StampCase{"unix_milliseconds", NumericDates::UnixMilliseconds, "1710079509999",
                  "2024/03/10 14:05:09", 0},
        StampCase{"serial_days_are_local", NumericDates::SpreadsheetDays, "45361.5868",
                  "2024/03/10 14:05:00", std::nullopt},
        StampCase{"serial_day_without_time", NumericDates::SpreadsheetDays, "45361",
                  "2024/03/10 00:00:00", std::nullopt},
        StampCase{"serial_day_of_a_whole_minute", NumericDates::SpreadsheetDays,
                  "45361.586805555555", "2024/03/10 14:05:00", std::nullopt},
        StampCase{"text_in_a_column_of_stamps", NumericDates::UnixSeconds, "2024-03-10T14:05Z",
                  "2024/03/10 14:05:00", 0},
        StampCase{"numbers_of_a_date_still_in_the_column_order", NumericDates::SpreadsheetDays,
                  "05/10/2011", "2011/10/05 00:00:00", std::nullopt},
        StampCase{"beyond_the_year_9999", NumericDates::UnixSeconds, "999999999999999",
                  "'999999999999999' is not a date in any form that is read", std::nullopt},
        StampCase{"milliseconds_with_a_fraction", NumericDates::UnixMilliseconds, "17100795.5",
                  "'17100795.5' is not a date in any form that is read", std::nullopt}),
    CaseName);

TEST_F(DateReading, ABareNumberIsNoDateWithoutTheColumnsForm) {
    t_Message message;
    message.SetDateText("1710079500");
    EXPECT_EQ(ReadMessageDate(message), "'1710079500' is not a date in any form that is read");
    EXPECT_EQ(message.date, std::nullopt);
}

// A value can be megabytes long; a warning quotes its first 80 characters, then "…" and its
// length, and never cuts a character of UTF-8 in two.
TEST_F(DateReading, ARejectionQuotesAtMostEightyCharacters) {
    const std::string umlauts = [] {
        std::string text;
        for (int i = 0; i < 100; ++i)
            text += "ä";
        return text;
    }();
    const struct {
        const char *name;
        std::string text;
        std::string rejected;
    } cases[] = {
        {"eighty_quoted_whole", std::string(80, 'x'),
         "'" + std::string(80, 'x') + "' is not a date in any form that is read"},
        {"eighty_one_cut", std::string(81, 'x'),
         "'" + std::string(80, 'x') +
             "\xE2\x80\xA6' (81 bytes) is not a date in any form that is read"},
        {"a_megabyte", "10 March 2024 " + std::string(1 << 20, 'x'),
         "'10 March 2024 " + std::string(66, 'x') + "\xE2\x80\xA6' (" +
             std::to_string(14 + (1 << 20)) + " bytes) is not a date in any form that is read"},
        {"cut_between_characters", umlauts,
         "'" + umlauts.substr(0, 160) +
             "\xE2\x80\xA6' (200 bytes) is not a date in any form that is read"},
        {"the_export_forms_rejected_part", "1998/1" + std::string(100, '0') + " 14:05",
         "'1998/1" + std::string(74, '0') + "\xE2\x80\xA6' (106 bytes) is not a valid date"},
        {"the_export_forms_rejected_time", "1998/09/04 " + std::string(90, '9'),
         "'" + std::string(80, '9') + "\xE2\x80\xA6' (90 bytes) is not a valid time"},
    };
    for (const auto &c : cases) {
        t_Message message;
        message.dateText = c.text;
        EXPECT_EQ(ReadMessageDate(message), c.rejected) << c.name;
    }
}

} // namespace
