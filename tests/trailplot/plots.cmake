# The viewport and the three plots, call by call and pixel by pixel, and the
# picture checksums; included from this folder's CMakeLists.txt.
find_package(Qt6 REQUIRED COMPONENTS Gui)

# The picture of a run of presses as a checksum and as a PNG. QImage only
# needs Qt Gui, no display and no application object.
add_library(press_pictures STATIC press_pictures.cpp)
target_include_directories(press_pictures PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(press_pictures PUBLIC plots kelvara_testing Qt6::Gui)

kelvara_test(test_plots SOURCES test_Algemeen.cpp test_Plots.cpp LIBS plots press_pictures)
# Where the checksum test leaves press1.png and press2.png to look at, and
# where it finds the README's copies.
target_compile_definitions(test_plots PRIVATE KELVARA_PICTURE_DIR="${CMAKE_BINARY_DIR}/pictures"
                                              KELVARA_DOCS_DIR="${PROJECT_SOURCE_DIR}/docs")

# Rewrites the README's pictures (docs/press1.png, press2.png, parting.png); run by hand.
add_executable(render_pngs render_pngs.cpp)
target_link_libraries(render_pngs PRIVATE press_pictures)
target_compile_definitions(render_pngs PRIVATE KELVARA_DOCS_DIR="${PROJECT_SOURCE_DIR}/docs")
set_target_properties(render_pngs PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
