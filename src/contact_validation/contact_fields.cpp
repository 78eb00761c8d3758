/*
 * Walks one table of contact keys, skips each value that equals the stored twin's, and answers the
 * message for the first remaining value of the wrong form. Lookups give a null pointer for a
 * missing key, so the comparison and the form check both handle absence themselves.
 */
#include "contact_validation/contact_fields.h"

#include "contact_validation/contact_rules.h"
#include "lib/json/json_equal.h"

namespace ondrix {
namespace {

using nlohmann::json;

enum class FieldKind { Phone, Email };

struct ContactField {
  const char* key;
  FieldKind kind;
};

// The order decides which message is answered when several fields are invalid: phone comes before
// email.
constexpr ContactField kFields[] = {
    {"phone", FieldKind::Phone},
    {"whatsapp", FieldKind::Phone},
    {"email", FieldKind::Email},
    {"recipientPhone", FieldKind::Phone},
};

std::string message(FieldKind kind, std::string_view language) {
  const bool arabic = language == "ar";
  if (kind == FieldKind::Email) {
    return arabic ? "أدخل بريداً إلكترونياً صالحاً." : "Saisissez un e-mail valide, par exemple nom@exemple.tn.";
  }
  return arabic ? "أدخل رقم هاتف صالحاً مع رمز البلد للأرقام الدولية."
                : "Saisissez un téléphone valide avec son indicatif pour un numéro international.";
}

const json* member(const json* record, const char* key) {
  if (record == nullptr || !record->is_object()) return nullptr;
  auto found = record->find(key);
  return found == record->end() ? nullptr : &*found;
}

bool unchanged(const json* value, const json* stored) {
  // Two absent values are equal; a key present on one side only counts as changed, even when its
  // value is null.
  if (value == nullptr || stored == nullptr) return value == stored;
  return json_equal(*value, *stored);
}

bool valid_value(const json* value, FieldKind kind) {
  // Removing a field or setting it to null is a valid change, but a number or any other non-text
  // value is refused.
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  return kind == FieldKind::Email ? valid_email(text) : valid_phone(text);
}

}  // namespace

Problem check_contact_fields(const json& record, const json* twin, std::string_view language) {
  for (const ContactField& field : kFields) {
    const json* value = member(&record, field.key);
    if (unchanged(value, member(twin, field.key))) continue;
    if (!valid_value(value, field.kind)) return message(field.kind, language);
  }
  return std::nullopt;
}

}  // namespace ondrix
