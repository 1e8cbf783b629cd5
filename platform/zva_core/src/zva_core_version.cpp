/* Identity of the agent core stand-in. */
extern "C" const char *zva_core_version(void)
{
    return "zva_core stand-in 1.0";
}
