// Keeps the library non-empty until its sources arrive.
namespace qarn::detail {
int platform_common_anchor = 0;
}
