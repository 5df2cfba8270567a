"""Exports as Outlook writes them in other languages and code pages, Exchange senders, Outlook's
other columns and Message-IDs, converted by quillmor-cli and read back with Python's email
package (policy=default). The exports are written here with Python's own codecs.

Usage: exports_test.py QUILLMOR_CLI
"""
import csv
import email.header
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

from mailbox_reading import read_messages as read

CLI = sys.argv[1]
ENV = dict(os.environ, TZ="UTC", LC_ALL="C")

OUTLOOK = ["Subject", "Body", "From: (Name)", "From: (Address)", "From: (Type)", "To: (Name)",
           "To: (Address)", "To: (Type)", "CC: (Name)", "CC: (Address)", "CC: (Type)",
           "BCC: (Name)", "BCC: (Address)", "BCC: (Type)", "Billing Information", "Categories",
           "Importance", "Mileage", "Sensitivity"]
RUSSIAN = ["Тема", "Текст", "От: (имя)", "От: (адрес)", "От: (тип)", "Кому: (имя)",
           "Кому: (адрес)", "Кому: (тип)", "Копия: (имя)", "Копия: (адрес)", "Копия: (тип)",
           "СК: (имя)", "СК: (адрес)", "СК: (тип)", "Важность", "Категории", "Пометка",
           "Расстояние", "Счета"]
PORTUGUESE = ["Assunto", "Mensagem", "De: (Nome)", "De: (Endereço)", "De: (Tipo)",
              "Para: (Nome)", "Para: (Endereço)", "Para: (Tipo)", "CC: (Nome)", "CC: (Endereço)",
              "CC: (Tipo)", "CCO: (Nome)", "CCO: (Endereço)", "CCO: (Tipo)", "Categorias"]
MADE_UP = ["Aihe", "Viesti", "Kohde: (Nimi)", "Kohde: (Osoite)", "Kohde: (Tyyppi)",
           "Vast: (Nimi)", "Vast: (Osoite)", "Vast: (Tyyppi)", "Kopio: (Nimi)", "Kopio: (Osoite)",
           "Kopio: (Tyyppi)", "Piilo: (Nimi)", "Piilo: (Osoite)", "Piilo: (Tyyppi)", "Luokat"]


def csv_line(fields):
    return ",".join('"%s"' % f.replace('"', '""') for f in fields) + "\r\n"


def write(path, headings, rows, codec):
    with open(path, "wb") as f:
        f.write(csv_line(headings).encode(codec))
        for row in rows:
            f.write(csv_line(row).encode(codec))


def addresses(message, header):
    return [(a.display_name, a.addr_spec) for v in message.get_all(header, [])
            for a in v.addresses]


# (name, codec, headings, row, expected subject, body, From pairs, To pairs, status line)
LANGUAGES = [
    ("german_cp1252", "cp1252",
     ["Betreff", "Text", "Von: (Name)", "Von: (Adresse)", "An: (Name)", "An: (Adresse)"],
     ["Grüße – 5 €", "Schöne Grüße", "Jürgen Müller", "jm@example.de", "Zoë", "z@example.de"],
     "Headings in German"),
    ("german_utf8", "utf-8",
     ["Betreff", "Text", "Von: (Name)", "Von: (Adresse)", "An: (Name)", "An: (Adresse)"],
     ["Grüße – 5 €", "Schöne Grüße", "Jürgen Müller", "jm@example.de", "Zoë", "z@example.de"],
     "Headings in German"),
    ("french_cp1252", "cp1252",
     ["Objet", "Corps", "De: (nom)", "De: (adresse)", "À: (nom)", "À: (adresse)"],
     ["Réunion à 14 h", "Été", "Hélène", "h@example.fr", "Gaëlle", "g@example.fr"],
     "Headings in French"),
    ("french_utf8", "utf-8",
     ["Objet", "Corps", "De: (nom)", "De: (adresse)", "A: (nom)", "A: (adresse)"],
     ["Réunion à 14 h", "Été", "Hélène", "h@example.fr", "Gaëlle", "g@example.fr"],
     "Headings in French"),
    ("spanish_cp1252", "cp1252",
     ["Asunto", "Cuerpo", "De: (nombre)", "De: (dirección)", "Para: (nombre)",
      "Para: (dirección)"],
     ["Año nuevo", "¿Qué tal?", "Begoña", "b@example.es", "Íñigo", "i@example.es"],
     "Headings in Spanish"),
    ("spanish_utf8", "utf-8",
     ["Asunto", "Cuerpo", "De: (nombre)", "De: (dirección)", "Para: (nombre)",
      "Para: (dirección)"],
     ["Año nuevo", "¿Qué tal?", "Begoña", "b@example.es", "Íñigo", "i@example.es"],
     "Headings in Spanish"),
    ("polish_cp1250", "cp1250",
     ["Temat", "Treść", "Od: (imię/nazwisko)", "Od: (adres)", "Do: (imię/nazwisko)",
      "Do: (adres)"],
     ["Zażółć gęślą jaźń", "Dzień dobry", "Łukasz Żółw", "l@example.pl", "Ścibor",
      "s@example.pl"],
     "Headings in Polish; messages that are not UTF-8 are read as cp1250"),
    ("polish_utf8", "utf-8",
     ["Temat", "Treść", "Od: (imię/nazwisko)", "Od: (adres)", "Do: (imię/nazwisko)",
      "Do: (adres)"],
     ["Zażółć gęślą jaźń", "Dzień dobry", "Łukasz Żółw", "l@example.pl", "Ścibor",
      "s@example.pl"],
     "Headings in Polish; messages that are not UTF-8 are read as cp1250"),
    ("russian_cp1251_all_columns", "cp1251", RUSSIAN,
     ["Привет, мир", "Добрый день", "Иван Петров", "ivan@example.ru", "SMTP", "Ольга",
      "olga@example.ru", "SMTP", "", "", "", "", "", "", "Обычная", "", "Обычная", "", ""],
     "Headings in Russian; messages that are not UTF-8 are read as cp1251"),
    ("russian_utf8", "utf-8", RUSSIAN,
     ["Привет, мир", "Добрый день", "Иван Петров", "ivan@example.ru", "SMTP", "Ольга",
      "olga@example.ru", "SMTP", "", "", "", "", "", "", "", "", "", "", ""],
     "Headings in Russian; messages that are not UTF-8 are read as cp1251"),
    # Only five Portuguese headings are known; the shape of the row gives the others (the
    # unknown ones here are made up for the test).
    ("portuguese_cp1252_known_and_by_shape", "cp1252", PORTUGUESE,
     ["Olá", "Tudo bem?", "João", "joao@example.br", "SMTP", "Conceição", "c@example.br",
      "SMTP", "", "", "", "", "", "", ""],
     "Headings in Portuguese"),
    ("portuguese_utf8_known_and_by_shape", "utf-8", PORTUGUESE,
     ["Olá", "Tudo bem?", "João", "joao@example.br", "SMTP", "Conceição", "c@example.br",
      "SMTP", "", "", "", "", "", "", ""],
     "Headings in Portuguese"),
    ("made_up_language_by_place", "utf-8", MADE_UP,
     ["Hei", "Terve", "Aino", "aino@example.fi", "SMTP", "Eino", "eino@example.fi", "SMTP",
      "", "", "", "", "", "", ""],
     "Headings in a language without a table"),
]


class Exports(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.out = os.path.join(self.dir.name, "out.mbox")

    def convert(self, path, *options):
        result = subprocess.run([CLI, *options, path, self.out], capture_output=True, env=ENV)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stderr.decode()

    def convert_row(self, name, codec, headings, row, status):
        """The one message of an export of `row`, converted with `status` among its lines and
        no warning, its envelope line and the run's lines."""
        path = os.path.join(self.dir.name, name + ".csv")
        write(path, headings, [row], codec)
        errors = self.convert(path)
        self.assertIn(status, errors)
        self.assertNotIn("Warning", errors)
        [(envelope, message)] = read(self.out)
        self.assertEqual(message.defects, [])
        return envelope, message, errors

    def test_every_language_converts_out_of_the_box(self):
        for name, codec, headings, row, status in LANGUAGES:
            with self.subTest(export=name):
                envelope, message, _ = self.convert_row(name, codec, headings, row, status)
                self.assertEqual(str(message["Subject"]), row[0])
                self.assertEqual(message.get_content(), row[1] + "\n")
                if len(headings) == 6:
                    sender, recipient = (row[2], row[3]), (row[4], row[5])
                else:
                    sender, recipient = (row[2], row[3]), (row[5], row[6])
                self.assertEqual(addresses(message, "From"), [sender])
                self.assertEqual(addresses(message, "To"), [recipient])
                self.assertTrue(envelope.startswith(sender[1] + "  "))
                self.assertEqual(message.defects, [])
                for header in ("From", "To", "Subject"):
                    self.assertEqual(message[header].defects, ())

    def test_layouts_of_scripts_and_other_programs(self):
        chinese = ["主题", "正文", "发件人: (姓名)", "发件人: (地址)", "发件人: (类型)",
                   "收件人: (姓名)", "收件人: (地址)", "收件人: (类型)", "抄送: (姓名)",
                   "抄送: (地址)", "抄送: (类型)", "密件抄送: (姓名)", "密件抄送: (地址)",
                   "密件抄送: (类型)", "重要性", "敏感度"]
        turkish = ["Konu", "İleti", "Kimden: (Ad)", "Kimden: (Adres)", "Kimden: (Tür)",
                   "Kime: (Ad)", "Kime: (Adres)", "Kime: (Tür)", "Bilgi: (Ad)", "Bilgi: (Adres)",
                   "Bilgi: (Tür)", "Gizli: (Ad)", "Gizli: (Adres)", "Gizli: (Tür)"]
        # (name, codec, headings, row, status line, subject, From, To, Cc, date or None)
        cases = [
            # A PowerShell script's Select-Object ... | Export-Csv on a Japanese system: To and
            # CC hold display names, which stay names (an empty group each).
            ("object_model_names_only", "utf-8",
             ["ReceivedTime", "Subject", "SenderEmailAddress", "To", "CC", "Body"],
             ["2021/07/19 6:26:43", "会議", "taro@example.jp", "Me; Smith, John", "Anna", "本文"],
             "Headings named as in Outlook's object model", "会議",
             [("", "taro@example.jp")], [("Me", None), ("Smith, John", None)], [("Anna", None)],
             "2021-07-19 06:26:43+00:00"),
            ("object_model_german_system", "cp1252",
             ["Subject", "SenderName", "SenderEmailAddress", "SentOn", "Body", "Importance"],
             ["Grüße", "Jürgen Müller", "jm@example.de", "10.05.2011 08:34:36", "Text", "High"],
             "Headings named as in Outlook's object model", "Grüße",
             [("Jürgen Müller", "jm@example.de")], [], [], "2011-05-10 08:34:36+00:00"),
            ("users_own_columns", "utf-8",
             ["Date", "From", "To", "Cc", "Subject", "Body"],
             ["Tue, 05 Mar 2024 14:07:09 +0100", '"Smith, John" <john@example.com>',
              "a@example.com, Bob <b@example.org>", "Zoë <z@example.net>; Dee", "Hi", "Text"],
             "Headings named as mail header fields", "Hi",
             [("Smith, John", "john@example.com")],
             [("", "a@example.com"), ("Bob", "b@example.org")],
             [("Zoë", "z@example.net"), ("Dee", None)], "2024-03-05 14:07:09+01:00"),
            ("chinese_cp936", "cp936", chinese,
             ["会议", "明天见", "张伟", "zhang@example.cn", "SMTP", "李娜", "li@example.cn",
              "SMTP", "王芳", "wang@example.cn", "SMTP", "", "", "", "普通", "普通"],
             "Headings in Chinese; messages that are not UTF-8 are read as cp936", "会议",
             [("张伟", "zhang@example.cn")], [("李娜", "li@example.cn")],
             [("王芳", "wang@example.cn")], None),
            ("turkish_cp1254", "cp1254", turkish,
             ["Toplantı", "Yarın görüşürüz", "Ayşe Yılmaz", "ayse@example.com.tr", "SMTP",
              "Çağrı Öztürk", "cagri@example.com.tr", "SMTP", "", "", "", "", "", ""],
             "Headings in Turkish; messages that are not UTF-8 are read as cp1254", "Toplantı",
             [("Ayşe Yılmaz", "ayse@example.com.tr")],
             [("Çağrı Öztürk", "cagri@example.com.tr")], [], None),
            ("mapped_down_to_six_columns", "utf-8",
             ["Aihe", "Viesti", "Kohde: (Nimi)", "Kohde: (Osoite)", "Vast: (Nimi)",
              "Vast: (Osoite)"],
             ["Hei", "Terve", "Aino", "aino@example.fi", "Eino", "eino@example.fi"],
             "the columns are taken by their place (Subject, Body, then From and To with name "
             "and address)", "Hei",
             [("Aino", "aino@example.fi")], [("Eino", "eino@example.fi")], [], None),
        ]

        def parties(message, header):
            found = []
            for value in message.get_all(header, []):
                for group in value.groups:
                    if group.display_name is not None and not group.addresses:
                        found.append((group.display_name, None))
                    for a in group.addresses:
                        found.append((a.display_name, a.addr_spec))
            return found

        for name, codec, headings, row, status, subject, sender, to, cc, date in cases:
            with self.subTest(export=name):
                _, message, errors = self.convert_row(name, codec, headings, row, status)
                for header in ("From", "To", "Cc", "Subject", "Date"):
                    if message[header] is not None:
                        self.assertEqual(message[header].defects, ())
                self.assertEqual(str(message["Subject"]), subject)
                self.assertEqual(parties(message, "From"), sender)
                self.assertEqual(parties(message, "To"), to)
                self.assertEqual(parties(message, "Cc"), cc)
                if date:
                    self.assertEqual(str(message["Date"].datetime), date)
                else:
                    self.assertIn("no date column", errors)

    def test_separators_of_spreadsheets_and_other_programs(self):
        # (name, separator, quoting, codec, headings, row, status line)
        german = ["Betreff", "Text", "Von: (Name)", "Von: (Adresse)", "An: (Name)",
                  "An: (Adresse)"]
        english = ["Subject", "Body", "From: (Name)", "From: (Address)", "To: (Name)",
                   "To: (Address)"]
        row = ["Grüße; bis bald", "Zeile 1\nZeile \"2\"; Ende", "Jürgen Müller", "jm@example.de",
               "Zoë", "z@example.de"]
        cases = [
            ("spreadsheet_semicolons", ";", csv.QUOTE_MINIMAL, "cp1252", german, row,
             "Fields are separated by ';', as the headings show"),
            ("tabs_unquoted_where_they_can_be", "\t", csv.QUOTE_MINIMAL, "utf-8", english, row,
             "Fields are separated by tab, as the headings show"),
            ("bars_all_quoted", "|", csv.QUOTE_ALL, "utf-8", english, row,
             "Fields are separated by '|', as the headings show"),
        ]
        for name, separator, quoting, codec, headings, fields, status in cases:
            with self.subTest(export=name):
                path = os.path.join(self.dir.name, name + ".csv")
                with open(path, "w", encoding=codec, newline="") as f:
                    writer = csv.writer(f, delimiter=separator, quoting=quoting)
                    writer.writerow(headings)
                    writer.writerow(fields)
                errors = self.convert(path)
                self.assertIn(status, errors)
                [(_, message)] = read(self.out)
                self.assertEqual(str(message["Subject"]), fields[0])
                self.assertEqual(message.get_content(), fields[1] + "\n")
                self.assertEqual(addresses(message, "From"), [(fields[2], fields[3])])
                self.assertEqual(addresses(message, "To"), [(fields[4], fields[5])])
                # Named, it is taken as it is, and nothing is said of it.
                errors = self.convert(path, "--separator", "tab" if separator == "\t" else separator)
                self.assertNotIn("Fields are separated", errors)
                self.assertEqual(str(read(self.out)[0][1]["Subject"]), fields[0])
        result = subprocess.run([CLI, "--separator", "ab", path, self.out], capture_output=True,
                                env=ENV)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"--separator needs one character such as ';' or 'tab', not 'ab'",
                      result.stderr)

    def test_exchange_senders_and_recipients_keep_their_names(self):
        path = os.path.join(self.dir.name, "exchange.csv")
        directory = "/O=EXCHANGELABS/OU=EXCHANGE ADMINISTRATIVE GROUP (FYDIBOHF23SPDLT)/CN=RECIPIENTS/CN=ANN"
        row = ["Status", "Text", "Ann Lee", directory, "EX", "Bob;Carol",
               "bob@example.com;carol.example", "SMTP;EX", "", "", "", "", "", "", "", "", "",
               "", ""]
        write(path, OUTLOOK, [row], "utf-8")
        self.convert(path)
        [(envelope, message)] = read(self.out)
        self.assertTrue(envelope.startswith("MAILER-DAEMON  "))
        self.assertEqual(addresses(message, "From"), [])
        self.assertEqual([g.display_name for g in message["From"].groups], ["Ann Lee"])
        self.assertEqual(addresses(message, "To"), [("Bob", "bob@example.com")])
        self.assertEqual(str(message["X-Quillmor-Original-From"]), "Ann Lee <%s>" % directory)
        self.assertEqual(str(message["X-Quillmor-Original-To"]), "Carol <carol.example>")
        self.assertEqual(message.defects, [])
        self.assertEqual(message["From"].defects, ())

    def test_no_base64_word_that_another_follows_ends_in_padding(self):
        # GMime up to 3.2.13 drops a base64 word after one padded with "=" ("…Привет 你" for
        # "…Привет 你好 😀"): every text comes back whole, and only a last word may be padded.
        pieces = ["Привет", "你好", "😀", "Grüße", "Ελληνικά", "x", " ", "–"]
        subjects = ["Re: " + "".join(pieces[(i * 7 + k) % len(pieces)] for k in range(n))
                    for i, n in enumerate(range(3, 60, 2))] + ["…Привет 你好 😀" * 4]
        path = os.path.join(self.dir.name, "words.csv")
        write(path, ["Subject", "Body", "From: (Name)", "From: (Address)"],
              [[s, "b", name, "n@example.com"] for s, name in
               zip(subjects, ["Привет 你好 😀 Müller" * (1 + i % 4) for i in range(len(subjects))])],
              "utf-8")
        self.convert(path)
        messages = [m for _, m in read(self.out)]
        self.assertEqual([str(m["Subject"]) for m in messages], subjects)
        with open(self.out, "rb") as f:
            raw = f.read().decode("ascii")
        for header in re.findall(r"\n(?:Subject|From): (.*(?:\n .*)*)", raw):
            words = re.findall(r"=\?utf-8\?([bq])\?([^?]*)\?=", header)
            for kind, payload in words[:-1]:
                self.assertFalse(kind == "b" and payload.endswith("="), header)

    def test_a_record_without_a_sender_has_a_from_that_is_no_address(self):
        path = os.path.join(self.dir.name, "nobody.csv")
        write(path, ["Subject", "Body", "To: (Address)"], [["s", "b", "to@example.com"]], "utf-8")
        self.convert(path)
        [(envelope, message)] = read(self.out)
        self.assertTrue(envelope.startswith("MAILER-DAEMON  "))
        self.assertEqual(addresses(message, "From"), [])
        self.assertEqual([g.display_name for g in message["From"].groups], ["Unknown sender"])
        self.assertEqual(message.defects, [])
        self.assertEqual(message["From"].defects, ())

    def test_outlooks_other_columns_become_headers(self):
        path = os.path.join(self.dir.name, "properties.csv")
        base = ["s", "b", "Ann", "ann@example.com", "SMTP", "", "", "", "", "", "", "", "", ""]
        rows = [base + ["Project 7", "Red Category;Blue;Grün", "High", "12 km", "Private"],
                base + ["", "", "Low", "", "Confidential"],
                base + ["", "", "Normal", "", "Normal"]]
        write(path, OUTLOOK, rows, "utf-8")
        self.convert(path)
        messages = [m for _, m in read(self.out)]
        self.assertEqual([(m["Importance"], m["X-Priority"], m["Sensitivity"]) for m in messages],
                         [("high", "1", "Private"), ("low", "5", "Company-Confidential"),
                          (None, None, None)])
        self.assertEqual(str(messages[0]["Keywords"]), "Red Category, Blue, Grün")
        # Each keyword is a phrase of its own, encoded alone where it must be.
        with open(self.out, "rb") as f:
            raw = re.search(rb"\nKeywords: Red Category, Blue, (=\?utf-8\?[bq]\?\S+\?=)\n", f.read())
        self.assertTrue(raw)
        self.assertEqual(str(email.header.make_header(email.header.decode_header(
            raw.group(1).decode()))), "Grün")
        self.assertEqual(str(messages[0]["X-Quillmor-Billing-Information"]), "Project 7")
        self.assertEqual(str(messages[0]["X-Quillmor-Mileage"]), "12 km")
        self.assertIsNone(messages[1]["Keywords"])
        self.assertEqual([m.defects for m in messages], [[], [], []])

    def test_dates_in_the_forms_of_every_system_and_their_order(self):
        english = ["Subject", "Body", "From: (Address)", "Date"]
        german = ["Betreff", "Text", "Von: (Adresse)", "Date"]  # read by a map of one's own
        # (name, headings, dates, the days they name, the status line on the order)
        cases = [
            ("us_with_am_pm", english, ["5/10/2011 8:34:36 AM", "5/11/2011 2:05 PM"],
             [(2011, 5, 10, 8, 34), (2011, 5, 11, 14, 5)],
             "Dates such as 5/10/2011 8:34:36 AM are read month first, as Outlook in English "
             "writes them (no date in the export shows the order)"),
            ("settled_by_a_later_day", english, ["05/10/2011 08:34:36", "25/10/2011 09:00"],
             [(2011, 10, 5, 8, 34), (2011, 10, 25, 9, 0)],
             "Dates such as 05/10/2011 08:34:36 are read day first, as 25/10/2011 09:00 in "
             "record 3 shows"),
            ("settled_by_an_earlier_day", english, ["10/25/2011 09:00", "05/10/2011 08:34"],
             [(2011, 10, 25, 9, 0), (2011, 5, 10, 8, 34)],
             "Dates such as 05/10/2011 08:34 are read month first, as 10/25/2011 09:00 in "
             "record 2 shows"),
            ("a_map_over_cp1251", german, ["05/10/2011 08:34:36"], [(2011, 10, 5, 8, 34)],
             "Dates such as 05/10/2011 08:34:36 are read day first, as is usual with the "
             "export's code page, cp1251 (no date in the export shows the order)"),
            ("dots_and_japan", english, ["10.05.2011 08:34:36", "2011/05/10 8:34:36"],
             [(2011, 5, 10, 8, 34), (2011, 5, 10, 8, 34)], None),
        ]
        for name, headings, dates, days, status in cases:
            with self.subTest(export=name):
                path = os.path.join(self.dir.name, name + ".csv")
                write(path, headings, [["s%d" % i, "b", "a@example.com", d]
                                       for i, d in enumerate(dates)], "utf-8")
                options = []
                if headings is german:  # a map of one's own, and the code page named
                    column_map = os.path.join(self.dir.name, "german.map")
                    with open(column_map, "w", encoding="utf-8") as f:
                        f.write("Betreff = Subject\nText = Body\nVon: (Adresse) = From: (Address)\n"
                                "Date = Date\n")
                    options = ["--columns", column_map, "--charset", "cp1251"]
                errors = self.convert(path, *options)
                self.assertNotIn("Warning", errors)
                if status:
                    self.assertIn(status, errors)
                else:
                    self.assertNotIn("are read", errors)
                got = [m["Date"].datetime for _, m in read(self.out)]
                self.assertEqual([(d.year, d.month, d.day, d.hour, d.minute) for d in got], days)
        # RFC 5322's form keeps its zone; a text that fits no form is quoted whole.
        path = os.path.join(self.dir.name, "rfc.csv")
        write(path, english, [["s", "b", "a@example.com", "Tue, 05 Mar 2024 14:07:09 +0100"],
                              ["t", "b", "a@example.com", "next Tuesday"]], "utf-8")
        errors = self.convert(path)
        [(_, first), (_, second)] = read(self.out)
        self.assertEqual(str(first["Date"]), "Tue, 05 Mar 2024 14:07:09 +0100")
        self.assertIn("Record 3: 'next Tuesday' is not a date in any form that is read - the "
                      "message is dated with the time of writing", errors)
        self.assertEqual(second.defects, [])

    def test_dates_that_scripts_add(self):
        path = os.path.join(self.dir.name, "dates.csv")
        write(path, ["Subject", "Body", "Received"],
              [["a", "b", "2024-03-10T14:05:00+01:00"], ["c", "d", "2024/07/02 09:30"]], "utf-8")
        errors = self.convert(path)
        self.assertNotIn("no date column", errors)
        dates = [str(m["Date"]) for _, m in read(self.out)]
        self.assertEqual(dates, ["Sun, 10 Mar 2024 14:05:00 +0100",
                                 "Tue, 02 Jul 2024 09:30:00 +0000"])
        path = os.path.join(self.dir.name, "undated.csv")
        write(path, ["Subject", "Body"], [["a", "b"], ["c", "d"]], "utf-8")
        errors = self.convert(path)
        self.assertEqual(errors.count("no date column: messages are dated with the time of "
                                      "writing"), 1)

    def test_a_heading_row_that_a_pipe_hands_over_in_pieces(self):
        # The separator is seen from the first line whole, however the pipe hands it over; an
        # empty line before it counts for nothing.
        process = subprocess.Popen([CLI, "/dev/stdin", self.out], stdin=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=ENV)
        for piece in [b"\xef\xbb\xbf\r\nBetreff;Te", b"xt;Von: (Adresse)\r\n",
                      b"Hallo;Welt;a@example.de\r\n"]:
            process.stdin.write(piece)
            process.stdin.flush()
            time.sleep(0.2)
        process.stdin.close()
        errors = process.stderr.read().decode()
        process.stderr.close()
        self.assertEqual(process.wait(), 0, errors)
        self.assertIn("Fields are separated by ';'", errors)
        [(_, message)] = read(self.out)
        self.assertEqual((str(message["Subject"]), message.get_content()), ("Hallo", "Welt\n"))
        self.assertEqual(addresses(message, "From"), [("", "a@example.de")])

    def test_the_day_order_through_a_pipe_is_the_files(self):
        # The first records' sample shows the order through a pipe as well, which cannot be
        # read again: the run says truly what decided, and reads the dates as from the file.
        path = os.path.join(self.dir.name, "order.csv")
        write(path, ["Subject", "Body", "Date"],
              [["a", "b", "05/10/2011 08:00"], ["c", "d", "25/10/2011 09:00"]], "utf-8")
        from_file = self.convert(path)
        file_dates = [str(m["Date"]) for _, m in read(self.out)]
        with open(path, "rb") as f:
            result = subprocess.run([CLI, "/dev/stdin", self.out], input=f.read(),
                                    capture_output=True, env=ENV)
        self.assertEqual(result.returncode, 0, result.stderr)
        line = "Dates such as 05/10/2011 08:00 are read day first, as 25/10/2011 09:00 in record " \
               "3 shows"
        self.assertIn(line, from_file)
        self.assertIn(line, result.stderr.decode())
        self.assertEqual([str(m["Date"]) for _, m in read(self.out)], file_dates)
        self.assertEqual(file_dates, ["Wed, 05 Oct 2011 08:00:00 +0000",
                                      "Tue, 25 Oct 2011 09:00:00 +0000"])

    def test_a_map_matches_headings_in_the_exports_code_page(self):
        # A Polish sheet of one's own, written by Excel in Windows-1250: the map, in UTF-8,
        # names its headings as they read there, folded as the tables' are.
        path = os.path.join(self.dir.name, "polish_own.csv")
        write(path, ["Wiadomość główna", "Treść listu", "Nadawca (e-mail)"],
              [["Spotkanie w środę", "Zażółć gęślą jaźń", "jan@example.pl"]], "cp1250")
        column_map = os.path.join(self.dir.name, "polish.map")
        with open(column_map, "w", encoding="utf-8") as f:
            f.write("wiadomość GŁÓWNA = Subject\nTreść_listu = Body\n"
                    "Nadawca (e-mail) = From: (Address)\n")
        self.convert(path, "--columns", column_map, "--charset", "cp1250")
        expected = read(self.out)
        errors = self.convert(path, "--columns", column_map)
        [(_, message)] = read(self.out)
        self.assertEqual(str(message["Subject"]), "Spotkanie w środę", errors)
        self.assertEqual(message.get_content(), "Zażółć gęślą jaźń\n")
        self.assertEqual(addresses(message, "From"), [("", "jan@example.pl")])
        self.assertEqual(str(expected[0][1]["Subject"]), str(message["Subject"]))

    def test_a_map_of_ones_own_and_show_columns(self):
        path = os.path.join(self.dir.name, "own.csv")
        write(path, ["Thema", "Inhalt", "Absender", "Betreff"],
              [["Hallo", "Welt", "a@example.de", "not the subject"]], "utf-8")
        column_map = os.path.join(self.dir.name, "own.map")
        with open(column_map, "w", encoding="utf-8") as f:
            f.write("# headings of our own\nThema = Subject\n inhalt = body \n"
                    "Absender = From: (Address)\n")
        shown = subprocess.run([CLI, "--columns", column_map, "--show-columns", path],
                               capture_output=True, env=ENV)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertIn(b'Column 1 "Thema": Subject, by the column map;', shown.stdout)
        self.assertIn(b'Column 4 "Betreff": not used: column 1 is Subject already;', shown.stdout)
        self.assertFalse(os.path.exists(self.out))
        errors = self.convert(path, "--columns", column_map)
        self.assertIn("Headings read by the column map", errors)
        [(_, message)] = read(self.out)
        self.assertEqual((str(message["Subject"]), message.get_content()), ("Hallo", "Welt\n"))
        self.assertEqual(addresses(message, "From"), [("", "a@example.de")])

        with open(column_map, "w", encoding="utf-8") as f:
            f.write("Thema = Subject\nInhalt: Body\n")
        result = subprocess.run([CLI, "--columns", column_map, path, self.out],
                                capture_output=True, env=ENV)
        self.assertEqual(result.returncode, 1)
        self.assertIn(('%s line 2: no "=" between a heading and its role' % column_map).encode(),
                      result.stderr)

    def test_message_ids_are_stable_and_distinct(self):
        path = os.path.join(self.dir.name, "ids.csv")
        base = ["s", "b", "Ann", "ann@example.com", "SMTP", "Bob", "bob@example.com", "SMTP",
                "", "", "", "", "", "", "", "", "", "", ""]
        other = list(base)
        other[1] = "another body"
        write(path, OUTLOOK, [base, other, base], "utf-8")
        self.convert(path)
        first = [str(m["Message-ID"]) for _, m in read(self.out)]
        self.convert(path)
        second = [str(m["Message-ID"]) for _, m in read(self.out)]
        self.assertEqual(first, second)
        # The same record twice is two mails (a daily "Backup succeeded"): distinct IDs, the
        # first the one the record has alone.
        self.assertEqual(len(set(first)), 3)
        write(path, OUTLOOK, [base], "utf-8")
        self.convert(path)
        self.assertEqual([str(m["Message-ID"]) for _, m in read(self.out)], first[:1])
        for message_id in first:
            self.assertRegex(message_id, r"^<[0-9a-f]{32}@example\.com>$")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
