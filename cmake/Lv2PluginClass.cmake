# cmake -DTTL=<bundle>/dsp.ttl -DURI=<plug-in URI> -DCLASS=<lv2 class> -P Lv2PluginClass.cmake
#
# The framework describes its LV2 plug-ins as plain lv2:Plugin. Hosts sort and filter plug-ins by
# their class, so the description also says which kind this is (as the VST3 sub-categories do).
# Runs after the framework's helper has (re)written the file; adds the statement once.
file(READ "${TTL}" ttl)
set(statement "<${URI}> a ${CLASS} .")
string(FIND "${ttl}" "${statement}" at)
if(at EQUAL -1)
    file(APPEND "${TTL}" "\n${statement}\n")
endif()
