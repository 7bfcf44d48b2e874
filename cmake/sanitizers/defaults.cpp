// Run-time options of the sanitized build, compiled into every executable and library so that a
// test, the tool it starts and the simulator behave the same whether or not the environment sets
// ASAN_OPTIONS, UBSAN_OPTIONS or LSAN_OPTIONS (the environment still overrides each option).

extern "C" {

// The end-to-end tests preload their descriptor audit library ahead of the sanitizer's run-time;
// both only wrap system calls, so the order does not matter to either. The one-definition check
// keeps its default: every definition lives in one image (the core library, the desktop module or
// the executable), so a global registered twice is a fault.
const char *__asan_default_options()
{
    return "detect_leaks=1:verify_asan_link_order=0:strict_init_order=1:"
           "check_initialization_order=1:detect_stack_use_after_return=0";
}

const char *__ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

const char *__lsan_default_options()
{
    return "suppressions=" HALVORINE_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

}
