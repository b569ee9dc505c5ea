/*
 * Tests the page's files at two levels. The first tests pack small texts with Brotli at run time
 * and check what PageResources serves and what it refuses to load. The AppConfig tests then build
 * the configuration from the resources and settings compiled into the program, so they also fail
 * when those change, for example the version or the list of page files.
 */
#include "app/page_resources.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_config.hpp"
#include "app/media_response.hpp"

namespace quorvia::app {
namespace {

// Packs `text` as a resource expects it. The buffer starts at the encoder's upper bound plus some
// room; `size` goes in as the capacity and comes back as the length written, to which the buffer
// is then cut.
std::vector<std::uint8_t> brotli(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// The body as a string, so that a failed comparison prints readable text.
std::string text_of(const platform::ServedResource& served) {
  return {served.body.begin(), served.body.end()};
}

TEST(PageResourcesTest, ServesDecompressedFilesAndTheDocumentForEveryUnknownPath) {
  const std::string document = "<!doctype html><title>Quorvia</title>";
  // The long run of one letter packs to far fewer bytes than the script has, so the test would
  // notice output sized by the packed length.
  const std::string script = std::string(5000, 'x') + "export {};";
  auto packed_document = brotli(document);
  auto packed_script = brotli(script);
  const EmbeddedResource files[] = {
      {"/index.html", "text/html; charset=utf-8", document.size(), packed_document},
      {"/assets/quorvia.js", "text/javascript; charset=utf-8", script.size(), packed_script},
  };
  auto pages = PageResources::load(files);
  // Stops the test here on failure, as value() below needs a loaded page.
  ASSERT_TRUE(pages) << pages.error();

  EXPECT_EQ(text_of(pages.value().serve("/assets/quorvia.js")), script);
  EXPECT_EQ(pages.value().serve("/assets/quorvia.js").mime_type, "text/javascript; charset=utf-8");
  // "/assets/" is the start of a known path and "/assets/quorvia.js.map" goes on past one: neither
  // matches, since the lookup takes whole paths only.
  for (const char* path : {"/", "/index.html", "/missing", "/assets/", "/assets/quorvia.js.map"}) {
    auto served = pages.value().serve(path);
    EXPECT_EQ(text_of(served), document) << path;
    // The type must be the document's as well, not one derived from the ending of the requested
    // path.
    EXPECT_EQ(served.mime_type, "text/html; charset=utf-8") << path;
  }
}

TEST(PageResourcesTest, RefusesDamagedFilesAndAPageWithoutItsDocument) {
  const std::string css = "body{color:#fff}";
  auto packed = brotli(css);
  // The file itself is sound, so the refusal can only come from the missing document.
  const EmbeddedResource no_document[] = {{"/assets/quorvia.css", "text/css", css.size(), packed}};
  EXPECT_FALSE(PageResources::load(no_document));

  auto damaged = packed;
  // Half a stream ends before the decoder is done, so it does not report success. The path is the
  // document's, which rules out the other reason to refuse.
  damaged.resize(damaged.size() / 2);
  const EmbeddedResource broken[] = {{"/index.html", "text/html", css.size(), damaged}};
  EXPECT_FALSE(PageResources::load(broken));
}

TEST(AppConfigTest, TheBuiltInPageAndConfigurationMakeTheMainWindow) {
  // A media origin made up for this test, so that finding it in the policy below shows that the
  // argument was used.
  auto config = build_app_config(embedded_build_config(), embedded_page_resources(),
                                 PageOrigin{"quorvia", "media.localhost"});
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config.value().product_name, "Quorvia");
  EXPECT_EQ(config.value().version, "0.1.0");
  EXPECT_EQ(config.value().identifier, "com.quorvia.windows");
  // Asserted rather than expected, because front() on an empty list is undefined.
  ASSERT_EQ(config.value().shell.windows.size(), 1u);
  const auto& window = config.value().shell.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.address, "index.html");
  EXPECT_EQ(window.title, "Quorvia");
  EXPECT_EQ(window.width, 800);
  EXPECT_EQ(window.height, 600);
  EXPECT_TRUE(window.resizable && window.decorations && window.visible);
  EXPECT_FALSE(window.fullscreen || window.maximized || window.always_on_top);

  // The three page files are compiled in, each compressed.
  std::vector<std::string> paths;
  for (const auto& resource : embedded_page_resources()) {
    paths.emplace_back(resource.path);
    EXPECT_LT(resource.brotli.size(), resource.size) << resource.path;
  }
  // Compares the order as well as the names.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/index.html", "/assets/quorvia.js", "/assets/quorvia.css"}));
  // "/" is not a stored path, so this goes through the fallback to the document and searches its
  // unpacked text.
  EXPECT_NE(text_of(config.value().resources.serve("/")).find("Vincula esta pantalla"),
            std::string::npos);
  // The page's policy lets it load from the media origin it was given.
  EXPECT_NE(config.value().shell.content_security_policy.find(
                "frame-src blob: https: http: quorvia://media.localhost;"),
            std::string::npos)
      << config.value().shell.content_security_policy;
  EXPECT_TRUE(config.value().shell.permissions.opens("https"));
  EXPECT_FALSE(config.value().shell.permissions.opens("file"));
}

TEST(AppConfigTest, ABrokenBuildConfigurationFailsWithAReason) {
  // Valid JSON with one setting present: the error must name the missing one.
  auto config = build_app_config(R"({"backendOrigin": "https://a"})", embedded_page_resources(),
                                 kWebKitMediaOrigin);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), "the build configuration has no text for \"panelUrl\"");
  // Text that is not JSON must come back as a failed result too, not as an exception.
  EXPECT_FALSE(build_app_config("not json", embedded_page_resources(), kWebKitMediaOrigin));
}

}  // namespace
}  // namespace quorvia::app
