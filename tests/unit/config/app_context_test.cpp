#include "config/app_context.h"

#include <gtest/gtest.h>

#include "config/icon_resource.h"

using namespace ruri::config;

TEST(AppContext, HoldsTheCompiledInValues) {
  AppContext context = build_app_context(embedded_asset_table());
  EXPECT_EQ(context.product_name, "Rorav Ruri");
  EXPECT_EQ(context.version, "0.3.5");
  EXPECT_EQ(context.identifier, "io.rorav.ruri.app");
  EXPECT_EQ(context.identifier.size(), 17u);
  ASSERT_EQ(context.windows.size(), 1u);
  const WindowSettings& w = context.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Rorav Ruri");
  EXPECT_EQ(w.width, 420);
  EXPECT_EQ(w.height, 640);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.maximizable);
  EXPECT_TRUE(w.minimizable && w.closable && w.decorations && w.focus);
  EXPECT_EQ(context.security_policy,
            "default-src 'self'; style-src 'self'; script-src 'self'; img-src 'self' data:; connect-src ipc:");
  EXPECT_TRUE(context.shell_bridge);
  EXPECT_EQ(context.frontend_folder, "../ui");
  EXPECT_EQ(context.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                            "icons/128x128@2x.png", "icons/icon.icns",
                                                            "icons/icon.ico"}));
  EXPECT_EQ(context.bundle.external_executables, std::vector<std::string>{"binaries/vedod-ezar-ezuv"});
  EXPECT_EQ(context.package.name, "Rorav Ruri");
  EXPECT_EQ(context.package.version.to_string(), "0.3.5");
  EXPECT_TRUE(context.package.version.pre_release.empty());
  EXPECT_EQ(context.package.authors, "");
  EXPECT_EQ(context.package.description.size(), 199u);
  EXPECT_EQ(context.package.build_name, "zader-odor-desktop");
}

TEST(AppContext, PluginSettingsAreTheTwoJsonValues) {
  AppContext context = build_app_context(embedded_asset_table());
  EXPECT_EQ(context.plugin_settings.dump(),
            R"({"deep-link":{"desktop":{"schemes":["zader-odor"]}},"updater":{"endpoints":["https://files.rorav.io/releases/ruri-desktop/windows/updates/latest.json"],"pubkey":"dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkM1MkFGNUY2RDAwOEM2NQpSV1JsakFCdFg2OVN2TFQ1UEplWVNpb005a2tTL09ncGtrcDhYbjh6RnJoOEdSV2FQeTFpYXRHMQo=","windows":{"installMode":"quiet"}}})");
  std::string endpoint = context.plugin_settings["updater"]["endpoints"][0];
  EXPECT_EQ(endpoint.size(), 72u);
  std::string pubkey = context.plugin_settings["updater"]["pubkey"];
  EXPECT_EQ(pubkey.size(), 152u);
}

TEST(AppContext, DefaultWindowIconIsDecodedFromTheEmbeddedIcon) {
  AppContext context = build_app_context(embedded_asset_table());
  ASSERT_TRUE(context.default_window_icon);
  EXPECT_EQ(context.default_window_icon->width, 32u);
  EXPECT_EQ(context.default_window_icon->height, 32u);
  EXPECT_EQ(context.default_window_icon->rgba.size(), 32u * 32u * 4u);
}

TEST(IconResource, SizeOfZeroOrLessMeans32) {
  EXPECT_EQ(icon_size_or_default(0), 32u);
  EXPECT_EQ(icon_size_or_default(-4), 32u);
  EXPECT_EQ(icon_size_or_default(48), 48u);
}

TEST(IconResource, PicksTheImageOfTheAskedSizeAndScalesOthers) {
  auto exact = load_icon_resource(embedded_icon_data(), 48, 48);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->width, 48u);
  auto scaled = load_icon_resource(embedded_icon_data(), 40, 40);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->rgba.size(), 40u * 40u * 4u);
  EXPECT_FALSE(load_icon_resource({}, 32, 32));
  const uint8_t not_an_icon[] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_FALSE(load_icon_resource(not_an_icon, 32, 32));
}
