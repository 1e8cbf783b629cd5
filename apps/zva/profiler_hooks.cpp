/* The profiler hooks around the service-mode wait.  No profiler ships with
 * the agent host, so they do nothing. */
extern "C" void profiler_idle(void) {}
extern "C" void profiler_running(void) {}
