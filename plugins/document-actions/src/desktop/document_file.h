#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ondrix::document_actions {

// The largest file an action takes: 500 MiB once decoded.
inline constexpr std::size_t kDocumentSizeLimit = 524288000;

// The extension a file gets from what it is: "ondrix" for a backup, whatever
// its bytes; otherwise from its first bytes ("pdf", "jpg", "png"); nothing
// for any other content. The name the page proposed never decides it.
std::optional<std::string> document_extension(std::string_view bytes, bool backup);

// The stem of the proposed name read as a Windows path ("\" and "/" both
// separate folders), cut to 150 characters, every character but ASCII
// letters, digits, "_" and "-" replaced by one "-", then the extension:
// "Facture été 2024.pdf" gives "Facture--t--2024.pdf". The result can never
// name a folder or leave the folder it is written into.
std::string clean_document_name(std::string_view file_name, std::string_view extension);

}  // namespace ondrix::document_actions
