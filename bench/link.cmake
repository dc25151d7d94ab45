set(bench_display_LIBS retrace_core retrace_pc)
