#include "dispatch/arms/history.hpp"

#include "ledger/load/load.hpp"
#include "ledger/lock/history_lock.hpp"
#include "render/human_helpers.hpp"

namespace quorl::cli {

Result<ledger::LedgerSnapshot> load_history_for_read(const repository::Repository& repo) {
  const ledger::HistoryLock lock = QUORL_TRY(ledger::lock_repository_control_with(repo, false));
  return ledger::load_history_locked(repo);
}

Rendered list_rendered(nlohmann::json document, const std::optional<pagination::ListPage>& page,
                       const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) text += '\n';
    text += lines[i];
  }
  std::optional<std::uint64_t> count;
  if (page) count = page->count;
  return Rendered{with_page(std::move(document), page), HumanOutput::text(human_with_exact_count(std::move(text), count))};
}

}  // namespace quorl::cli
