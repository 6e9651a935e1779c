/*
 * Fetches window texts by id from the installed translators, with the caller's neutral text as
 * fallback.
 */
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
  if (language != QLatin1String("ja")) return true;
  static QTranslator* translator = nullptr;
  if (translator) return true;
  translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QStringLiteral(":/services/ui/services_ja.qm"))) return false;
  return QCoreApplication::installTranslator(translator);
}

}  // namespace tarnhold::ui
