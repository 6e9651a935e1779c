#pragma once
// Texts of the storage-service windows by resource number. The translation
// layer is Qt's ID-based one (qtTrId): the Japanese table is
// services/ui/services_ja.ts, the neutral one services/ui/services_neutral.ts
// (English for the texts given in Japanese); without a translation the
// window shows the text given next to the id.
#include <QString>

namespace tarnhold::ui {

QString uiText(const char* id, const char* neutral);
// Loads the storage-service table for the language ("ja"; anything else
// gets the neutral table, English) into the application. Call once, before the
// windows open.
bool installServicesTranslator(const QString& language);

// The caption of message boxes.
inline QString caption() { return QStringLiteral("Tarnhold@Disk"); }

}  // namespace tarnhold::ui

#define UI_TEXT(id, neutral) ::tarnhold::ui::uiText(id, neutral)
