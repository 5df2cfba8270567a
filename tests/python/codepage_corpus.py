"""Everyday mail in the languages whose Windows writes a legacy code page, for finding the code page
from the text: each language's mails in its code page, as an English Outlook on that Windows
exports them. Shared by codepage_test.py and bench/codepages.py."""

import unicodedata

# language: (code page, subject, a line, a longer body)
MAILS = {
    "German": ("cp1252", "Besprechung am Mittwoch", "Bitte bringen Sie die Unterlagen für München mit.",
               "Sehr geehrte Frau Müller,\nwie besprochen schicke ich Ihnen die Übersicht. Die "
               "Größe der Lieferung ändert sich nicht; die Kosten für Straße und Rückfahrt trägt "
               "der Käufer.\nMit freundlichen Grüßen\nJürgen Weiß"),
    "French": ("cp1252", "Réunion de mercredi", "Merci de préparer le rapport avant jeudi.",
               "Bonjour à tous,\nvoici le compte rendu de la réunion. Nous avons décidé de "
               "reporter la sortie du catalogue à l'été ; François s'occupe des épreuves.\n"
               "Très cordialement,\nHélène Lefèvre"),
    "Spanish": ("cp1252", "Reunión del miércoles", "Por favor, prepare el informe de ventas del año.",
                "Hola a todos:\nadjunto el resumen de la reunión. La próxima será en Málaga; "
                "¿podéis confirmar si venís? El señor Núñez traerá los números.\nUn saludo,\n"
                "José Peña"),
    "Swedish": ("cp1252", "Möte på onsdag", "Förbered försäljningsrapporten till fredag.",
                "Hej alla,\nhär är anteckningarna från mötet. Vi träffas nästa gång i Göteborg; "
                "Åsa bokar lokalen och Björn tar med sig årsrapporten.\nVänliga hälsningar\n"
                "Märta Ström"),
    "Icelandic": ("cp1252", "Fundur á föstudag", "Þórður og Guðrún koma líka á fundinn.",
                  "Góðan daginn,\nhér er fundargerðin. Næsti fundur verður á Akureyri; Sigurður "
                  "kemur með niðurstöðurnar og Þóra pantar salinn.\nKveðja,\nBjörk Jónsdóttir"),
    "Polish": ("cp1250", "Spotkanie w środę", "Proszę przygotować sprawozdanie ze sprzedaży.",
               "Dzień dobry,\nprzesyłam notatkę ze spotkania. Następne odbędzie się w Łodzi; "
               "pan Żółkiewski przywiezie wyniki, a Małgorzata zamówi salę.\nZ poważaniem\n"
               "Grzegorz Wójcik"),
    "Czech": ("cp1250", "Schůzka ve středu", "Připravte prosím zprávu o prodeji za čtvrtletí.",
              "Dobrý den,\nposílám zápis ze schůzky. Příští se koná v Brně; pan Dvořák přiveze "
              "výsledky a paní Nováková zajistí místnost.\nS pozdravem\nJiří Černý"),
    "Hungarian": ("cp1250", "Megbeszélés szerdán", "Kérem, készítse elő az értékesítési jelentést.",
                  "Tisztelt Kollégák!\nMellékelem a megbeszélés jegyzőkönyvét. A következő "
                  "találkozó Győrben lesz; Szőke úr hozza az eredményeket.\nÜdvözlettel:\n"
                  "Kovács Péter"),
    "Russian": ("cp1251", "Совещание в среду", "Пожалуйста, подготовьте отчёт о продажах.",
                "Добрый день, коллеги!\nВысылаю протокол совещания. Следующая встреча пройдёт в "
                "Новосибирске; Сергей привезёт результаты, а Ольга закажет зал.\nС уважением,\n"
                "Иван Петров"),
    "Ukrainian": ("cp1251", "Нарада в середу", "Будь ласка, підготуйте звіт про продажі.",
                  "Доброго дня!\nНадсилаю протокол наради. Наступна зустріч відбудеться у Львові; "
                  "Олексій привезе результати, а Ірина замовить залу.\nЗ повагою,\n"
                  "Тарас Шевченко"),
    "Greek": ("cp1253", "Συνάντηση την Τετάρτη", "Παρακαλώ ετοιμάστε την αναφορά πωλήσεων.",
              "Καλημέρα σε όλους,\nσας στέλνω τα πρακτικά της συνάντησης. Η επόμενη θα γίνει στη "
              "Θεσσαλονίκη· ο Γιώργος θα φέρει τα αποτελέσματα.\nΜε εκτίμηση,\nΜαρία Παπαδοπούλου"),
    "Turkish": ("cp1254", "Çarşamba toplantısı", "Lütfen satış raporunu cumaya kadar hazırlayın.",
                "Merhaba,\ntoplantı notlarını ekte gönderiyorum. Bir sonraki toplantı İzmir'de "
                "olacak; Şükrü Bey sonuçları getirecek, Gülşen Hanım salonu ayırtacak.\n"
                "Saygılarımla,\nAyşe Yılmaz"),
    "Hebrew": ("cp1255", "פגישה ביום רביעי", "נא להכין את דוח המכירות עד יום חמישי.",
               "שלום לכולם,\nמצורף סיכום הפגישה. הפגישה הבאה תתקיים בחיפה; דני יביא את התוצאות "
               "ורותי תזמין את החדר.\nבברכה,\nיוסי כהן"),
    "Arabic": ("cp1256", "اجتماع يوم الأربعاء", "يرجى إعداد تقرير المبيعات قبل يوم الخميس.",
               "مرحبا بالجميع،\nأرسل إليكم محضر الاجتماع. سيعقد الاجتماع القادم في القاهرة؛ "
               "سيحضر أحمد النتائج وستحجز فاطمة القاعة.\nمع التحية،\nمحمد علي"),
    "Lithuanian": ("cp1257", "Susitikimas trečiadienį", "Prašome paruošti pardavimų ataskaitą.",
                   "Laba diena,\nsiunčiu susitikimo protokolą. Kitas susitikimas vyks Kaune; "
                   "Jonas atveš rezultatus, o Rūta užsakys salę.\nPagarbiai\nŽydrūnas Kazlauskas"),
    "Vietnamese": ("cp1258", "Cuộc họp thứ tư", "Vui lòng chuẩn bị báo cáo bán hàng trước thứ năm.",
                   "Chào mọi người,\ntôi gửi biên bản cuộc họp. Cuộc họp tiếp theo sẽ diễn ra ở "
                   "Đà Nẵng; anh Tuấn sẽ mang kết quả và chị Hương sẽ đặt phòng.\nTrân trọng,\n"
                   "Nguyễn Văn An"),
    "Thai": ("cp874", "ประชุมวันพุธ", "กรุณาเตรียมรายงานการขายก่อนวันพฤหัสบดี",
             "สวัสดีทุกคน\nขอส่งบันทึกการประชุม การประชุมครั้งต่อไปจะจัดที่เชียงใหม่ "
             "คุณสมชายจะนำผลลัพธ์มา และคุณสมหญิงจะจองห้องประชุม\nขอแสดงความนับถือ\nวิชัย"),
    "Japanese": ("cp932", "水曜日の会議について", "木曜日までに売上報告書を準備してください。",
                 "皆様\nお疲れ様です。会議の議事録をお送りします。次回の会議は大阪で行います。"
                 "田中さんが結果を持ってきて、鈴木さんが会議室を予約します。\nよろしくお願いします。\n"
                 "山田"),
    "Chinese (Simplified)": ("cp936", "关于星期三的会议", "请在星期四之前准备好销售报告。",
                             "大家好：\n附上会议纪要。下次会议将在上海举行；王先生会带来结果，"
                             "李女士负责预订会议室。\n此致\n张伟"),
    "Chinese (Traditional)": ("cp950", "關於星期三的會議", "請在星期四之前準備好銷售報告。",
                              "大家好：\n附上會議紀要。下次會議將在台北舉行；王先生會帶來結果，"
                              "李小姐負責預訂會議室。\n敬祝 順利\n陳志明"),
    "Korean": ("cp949", "수요일 회의", "목요일까지 판매 보고서를 준비해 주세요.",
               "안녕하세요,\n회의록을 보내 드립니다. 다음 회의는 부산에서 열립니다. 김철수 씨가 "
               "결과를 가져오고 이영희 씨가 회의실을 예약할 것입니다.\n감사합니다.\n박민수"),
}

# Windows' Vietnamese code page holds the letters with their shapes (ă, ơ, ư...) and writes the
# five tones as combining marks after them.
TONES = {"\u0300", "\u0301", "\u0303", "\u0309", "\u0323"}


def encode(text, code_page):
    if code_page != "cp1258":
        return text.encode(code_page)
    out = bytearray()
    for c in unicodedata.normalize("NFC", text):
        try:
            out += c.encode(code_page)
            continue
        except UnicodeEncodeError:
            pass
        parts = unicodedata.normalize("NFD", c)
        tones = "".join(p for p in parts if p in TONES)
        base = unicodedata.normalize("NFC", "".join(p for p in parts if p not in TONES))
        out += base.encode(code_page) + tones.encode(code_page)
    return bytes(out)


def field(data):
    return b'"' + data.replace(b'"', b'""') + b'"'


HEADINGS = b'"Subject","Body","From: (Name)","From: (Address)","To: (Name)","To: (Address)"\r\n'


def record(subject, body, code_page):
    """One record; `code_page` None writes UTF-8."""
    enc = (lambda t: t.encode("utf-8")) if code_page is None else (lambda t: encode(t, code_page))
    body = body.replace("\n", "\r\n")
    return b",".join([field(enc(subject)), field(enc(body)), field(b"Office"),
                      field(b"office@example.com"), field(b"Team"),
                      field(b"team@example.com")]) + b"\r\n"


def export(language, long_mails, others=True):
    """An export of the language's mails (a subject and a line, or the longer body), among ASCII
    and UTF-8 mails; gives its bytes and the (subject, body) of every message in order."""
    code_page, subject, line, body = MAILS[language]
    mails = []
    if others:
        mails.append(("Weekly notes", "The figures are attached.", "ascii"))
        mails.append(("Grüße aus Köln – €5", "UTF-8 from another program: Zoë, Ørsted.", None))
    mails.append((subject, body if long_mails else line, code_page))
    if long_mails:
        mails.append((line, subject + "\n" + body, code_page))
    if others:
        mails.append(("Lunch", "See you at noon.", "ascii"))
    data = HEADINGS + b"".join(record(s, b, None if cp in (None, "ascii") else cp)
                               for s, b, cp in mails)
    return data, [(s, b) for s, b, _ in mails]
