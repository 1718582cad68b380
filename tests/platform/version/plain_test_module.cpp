// A module without a version resource.
extern "C" int plain_test_module_anchor() {
    return 2;
}
