#include "services/ui/UiText.h"

#include <QCoreApplication>
#include <QTranslator>

namespace tarnhold::ui {

QString uiText(const char* id, const char* neutral) {
  QString t = qtTrId(id);
  // qtTrId hands back the id itself when no translator knows it, so an unchanged id means
  // untranslated.
  return t == QLatin1String(id) || t.isEmpty() ? QString::fromUtf8(neutral) : t;
}

bool installServicesTranslator(const QString& language) {
  static QTranslator* translator = nullptr;
  if (translator) return true;
  // Every other language gets the neutral table: it turns the texts that
  // the windows carry in Japanese into English.
  const bool japanese = language == QLatin1String("ja");
  translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(japanese ? QStringLiteral(":/services/ui/services_ja.qm")
                                 : QStringLiteral(":/services/ui/services_neutral.qm")))
    return false;
  return QCoreApplication::installTranslator(translator);
}

}  // namespace tarnhold::ui
