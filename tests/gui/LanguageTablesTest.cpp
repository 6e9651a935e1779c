// One language per user interface: the neutral tables (English UI) hold no
// Japanese text and the Japanese tables no English sentence, and both
// tables of a pair hold the same ids. Texts written in Japanese in the
// code get their English in the neutral table; texts written in English
// get their Japanese in the Japanese one.
#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include "shellext/core/ShellExtTexts.h"

namespace {

const QString kSource = QStringLiteral(TARNHOLD_SOURCE_DIR);

// id → translation of a Qt Linguist table.
QMap<QString, QString> readTable(const QString& path) {
  QMap<QString, QString> out;
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  QXmlStreamReader xml(&file);
  QString id;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("message")) id = xml.attributes().value("id").toString();
    if (xml.name() == QLatin1String("translation")) out[id] = xml.readElementText();
  }
  EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
  return out;
}

bool hasJapanese(const QString& t) {
  static const QRegularExpression kana(QStringLiteral("[\\x{3000}-\\x{30ff}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
  return t.contains(kana);
}

// An English word of three letters or more, not counting the product's
// name, the units and the words that both languages write in Latin letters.
bool hasEnglishWord(QString t) {
  for (const char* kept : {"Tarnhold@Disk", "Tarnhold", "Bytes", "Byte", "URL", "File", "Message", "OK"})
    t.remove(QLatin1String(kept));
  static const QRegularExpression word(QStringLiteral("[A-Za-z]{3,}"));
  return t.contains(word);
}

// An English text: words and no Japanese ("Web サイトへ" is Japanese).
bool isEnglish(const QString& t) { return hasEnglishWord(t) && !hasJapanese(t); }

void checkPair(const QString& neutralPath, const QString& japanesePath, bool sameIds) {
  const auto neutral = readTable(kSource + neutralPath);
  const auto japanese = readTable(kSource + japanesePath);
  ASSERT_FALSE(neutral.isEmpty());
  ASSERT_FALSE(japanese.isEmpty());
  for (auto it = neutral.begin(); it != neutral.end(); ++it) {
    EXPECT_FALSE(hasJapanese(it.value())) << neutralPath.toStdString() << " " << it.key().toStdString() << ": "
                                          << it.value().toStdString();
    EXPECT_TRUE(japanese.contains(it.key())) << japanesePath.toStdString() << " lacks " << it.key().toStdString();
  }
  for (auto it = japanese.begin(); it != japanese.end(); ++it) {
    EXPECT_FALSE(isEnglish(it.value())) << japanesePath.toStdString() << " " << it.key().toStdString() << ": "
                                             << it.value().toStdString();
    if (sameIds) {
      EXPECT_TRUE(neutral.contains(it.key())) << neutralPath.toStdString() << " lacks " << it.key().toStdString();
    }
  }
}

}  // namespace

TEST(LanguageTables, ProgramTablesKeepToTheirLanguage) {
  checkPair("/resources/translations/tarnholddisk_neutral.ts", "/resources/translations/tarnholddisk_ja.ts", true);
}

TEST(LanguageTables, ServiceWindowTablesKeepToTheirLanguage) {
  // The neutral table of the service windows holds only the texts those
  // windows carry in Japanese; the others are English as written.
  checkPair("/services/ui/services_neutral.ts", "/services/ui/services_ja.ts", false);
}

TEST(LanguageTables, FileManagerTextsKeepToTheirLanguage) {
  using namespace tarnhold::shellext;
  int seen = 0;
  for (int id = 1000; id < 1100; ++id) {
    std::string neutral = loadText(id, Language::Neutral);
    std::string japanese = loadText(id, Language::Japanese);
    if (neutral.empty() && japanese.empty()) continue;
    ++seen;
    EXPECT_FALSE(hasJapanese(QString::fromStdString(neutral))) << id << ": " << neutral;
    EXPECT_FALSE(isEnglish(QString::fromStdString(japanese))) << id << ": " << japanese;
  }
  EXPECT_GT(seen, 10);
}
