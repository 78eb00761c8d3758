/*
 * Assembles the checks the store runs on a save into one SavePipeline. Lambdas give the guards a
 * common signature and pass on the parts of SaveContext each one takes; incoming is a mutable
 * reference, so a guard can change what is saved.
 */
#include "lib/app/save_pipeline.h"

#include "contact_validation/contact_guard.h"
#include "cost_access/cost_access.h"
#include "economics/economics_save_guard.h"
#include "lib/store/fiscal_guard.h"
#include "lib/store/issuer_image_guard.h"

namespace ondrix {

SavePipeline application_save_pipeline() {
  using nlohmann::json;
  using Stored = const StoredSnapshot&;
  return {
      .guards =
          {
              [](Stored stored, json& incoming, const SaveContext& save) {
                return contact_save_guard(stored, incoming, save.held);
              },
              [](Stored stored, json& incoming, const SaveContext& save) {
                // Unless stored_guarded is set, the fiscal guard gets only the two snapshots,
                // without kept and held.
                if (!save.stored_guarded) return fiscal_save_guard(stored, incoming);
                return fiscal_save_guard(stored, incoming, save.kept, save.held);
              },
              [](Stored stored, json& incoming, const SaveContext& save) {
                // This guard takes held before kept, the reverse of the fiscal and economics
                // guards.
                return issuer_image_save_guard(stored, incoming, save.held, save.kept);
              },
              [](Stored stored, json& incoming, const SaveContext& save) {
                return economics_save_guard(stored, incoming, save.costs_visible, save.kept, save.held);
              },
          },
      .restorable = {check_economics_records, check_fiscal_documents, check_issuer_images},
      .cost_lock = [](FileSystem& fs) -> std::unique_ptr<CostView> { return std::make_unique<CostAccess>(fs); },
  };
}

}  // namespace ondrix
