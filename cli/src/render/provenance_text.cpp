/*
 * Turns views of declared provenance into terminal text, either a single row or a block of
 * labelled lines. Subjects and Relation endpoints each have one renderer, and the rows, blocks and
 * arrows all go through them, so the same subject reads alike wherever it appears. The file-local
 * line helpers hold the layouts that full and projected views share, while the public functions
 * choose which fields feed them. Each function reads a const view and returns a new string, so
 * calls need no order.
 */
#include "render/provenance_text.hpp"

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "render/human_helpers.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

namespace {

std::string display_source_anchor(const provenance::SourceAnchor& anchor) {
  // Stays the word null without a byte range; a range with start 10 and end 25 prints as 10..25.
  std::string range = "null";
  if (const auto& r = anchor.byte_range()) range = format("{}..{}", r->start(), r->end());
  return format("source {} {}:{} object={} comparison={} range={}", provenance::as_str(anchor.side()),
                anchor.checkpoint_id(), display_repository_path(anchor.path()), anchor.object_id(),
                optional_display(anchor.comparison_checkpoint_id()), range);
}

// The line of a Rationale at either detail.
template <class View>
std::string rationale_line(const View& view) {
  return format("{} | {} | actor={} | subject={}", view.rationale_id, quote_metadata(view.kind),
                view.declaring_actor_id, display_provenance_subject(view.subject));
}

// Takes single fields and not a view because its two callers count differently: the full view
// passes the size of its entries, the projected view passes the stored total, which can exceed the
// entries it carries.
std::string context_manifest_line(const provenance::ContextManifestId& id, const history::ActorId& actor,
                                  const provenance::ProvenanceSubject& subject, std::uint64_t entries) {
  return format("{} | actor={} | subject={} | entries={}", id, actor, display_provenance_subject(subject), entries);
}

// "{kind} {subject} -> {antecedent}".
std::string relation_arrow(const ledger::RelationView& view) {
  return std::string(relation::as_str(view.kind)) + " " + display_relation_endpoint(view.subject) + " -> " +
         display_relation_endpoint(view.antecedent);
}

}  // namespace

std::string display_provenance_subject(const provenance::ProvenanceSubject& subject) {
  using Kind = provenance::ProvenanceSubject::Kind;
  // The anchor has to be handled first: the next line dereferences object_id(), which is read only
  // once the subject is known not to be an anchor.
  if (const provenance::SourceAnchor* anchor = subject.anchor()) return display_source_anchor(*anchor);
  const std::string id = subject.object_id()->to_string();
  switch (subject.kind()) {
    case Kind::ConflictSet: return "conflict set " + id;
    // The other kinds print the subject's own name, so a kind added later lands here without
    // notice.
    default: return std::string(subject.name()) + " " + id;
  }
}

std::string display_context_entry(const provenance::ContextEntry& entry) {
  std::string digest = "null";
  // The value is raw bytes and becomes printable as Base64: the bytes 1, 2, 3 print as AQID after
  // the algorithm and a colon.
  if (const auto& d = entry.digest()) digest = d->algorithm() + ":" + encoding::base64_encode(d->value());
  return format("kind={} locator={} digest={} blob={}", quote_metadata(entry.kind()),
                quote_optional_metadata(entry.locator()), digest, optional_display(entry.blob_id()));
}

std::string display_rationale(const ledger::RationaleView& view) {
  return format(
      "Rationale {}\nactor: {}\nsubject: {}\nkind: {}\ntext: {}\nattached: {}\nattachment event: {}\n"
      "idempotency key: {}",
      view.rationale_id, view.declaring_actor_id, display_provenance_subject(view.subject),
      quote_metadata(view.kind), quote_metadata(view.text), timestamp_text(view.attached_at),
      view.attachment_event_id, quote_metadata(view.mutation.idempotency_key()));
}

std::string display_rationale_summary(const ledger::RationaleView& view) { return rationale_line(view); }

std::string display_rationale_projection_summary(const ledger::RationaleSummaryView& view) {
  return rationale_line(view);
}

std::string display_context_manifest(const ledger::ContextManifestView& view) {
  std::string entries;
  for (const provenance::ContextEntry& entry : view.entries) {
    // The format string below already indents the first entry, so the separator with its two
    // blanks goes in from the second entry on. Without entries, the heading is followed by a line
    // of just two blanks.
    if (!entries.empty()) entries += "\n  ";
    entries += display_context_entry(entry);
  }
  return format(
      "Context Manifest {}\nactor: {}\nsubject: {}\nentries:\n  {}\nattached: {}\nattachment event: {}\n"
      "idempotency key: {}",
      view.context_manifest_id, view.declaring_actor_id, display_provenance_subject(view.subject), entries,
      timestamp_text(view.attached_at), view.attachment_event_id, quote_metadata(view.mutation.idempotency_key()));
}

std::string display_context_manifest_summary(const ledger::ContextManifestView& view) {
  return context_manifest_line(view.context_manifest_id, view.declaring_actor_id, view.subject, view.entries.size());
}

std::string display_context_manifest_projection_summary(const ledger::ContextManifestSummaryView& view) {
  return context_manifest_line(view.context_manifest_id, view.declaring_actor_id, view.subject, view.entries.total);
}

std::string display_relation_endpoint(const relation::RelationEndpoint& endpoint) {
  // Whatever is not a Run is printed as a Change, so a third endpoint variant would be mislabelled
  // here.
  return (endpoint.as_run() != nullptr ? "run " : "change ") + endpoint.id().to_string();
}

std::string display_relation_declared(const ledger::RelationView& view, const id::ObjectId& operation_id) {
  return relation_arrow(view) + " (" + operation_id.to_string() + ")";
}

std::string display_relation_row(const ledger::RelationView& view) {
  return relation_arrow(view) + " [" + view.basis_event_id.to_string() + "]";
}

}  // namespace quorl::cli
