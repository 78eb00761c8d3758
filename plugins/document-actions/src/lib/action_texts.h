#pragma once

// The answers of the document commands and of the desktop action, as the
// page shows them. The texts that name Windows are kept as they stand: the
// page and its users know them by these words, and this desktop layer stands
// in for the platform they name.

namespace ondrix::document_actions::texts {

inline constexpr const char* kForbiddenKind = "Format de fichier interdit";
inline constexpr const char* kBackupTooLarge = "Sauvegarde trop volumineuse";
inline constexpr const char* kBackupUnreadable = "Sauvegarde illisible";
inline constexpr const char* kBackupInvalid = "Sauvegarde invalide";
inline constexpr const char* kBackupNotOndrix = "Sauvegarde ONDRIX invalide";
inline constexpr const char* kShareUseDownload = "Utilisez le fichier téléchargé pour le partage Windows.";
inline constexpr const char* kActionInterrupted = "Action Windows interrompue";

inline constexpr const char* kUnreadableFile = "Fichier illisible";
inline constexpr const char* kInvalidFile = "Fichier invalide";
inline constexpr const char* kTemporaryFolder = "Dossier temporaire inaccessible";
inline constexpr const char* kTemporaryWrite = "Écriture temporaire impossible";
inline constexpr const char* kServiceDidNotStart = "Le service Windows n’a pas pu démarrer";
inline constexpr const char* kSaveCancelled = "Enregistrement annulé";
inline constexpr const char* kCouldNotOpenOrPrint =
    "Windows n’a pas pu ouvrir ou imprimer ce document. Téléchargez-le pour le consulter.";

}  // namespace ondrix::document_actions::texts
