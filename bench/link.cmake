set(bench_display_LIBS retrace_core retrace_pc)
set(bench_tunnel_LIBS retrace_demo)
set(bench_raster_LIBS retrace_raster retrace_core retrace_pc)
set(bench_scene_LIBS retrace_demo)
