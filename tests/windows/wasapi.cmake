# The WASAPI backend of the audio output library, exercised under Wine (whose audio driver
# reaches the test session's PulseAudio server).
add_library(platform_audio_wasapi STATIC
    ${root}/platform/audio/sample_format.cpp ${root}/platform/audio/wasapi_host.cpp)
target_include_directories(platform_audio_wasapi PUBLIC ${root})
target_link_libraries(platform_audio_wasapi PUBLIC ole32 uuid)

add_executable(wasapi_test wasapi_test.cpp)
target_link_libraries(wasapi_test PRIVATE platform_audio_wasapi)
