// Anchors the command-line library so it has at least one object file while
// its modules arrive.
namespace quorl::cli {
void library_anchor() {}
}  // namespace quorl::cli
