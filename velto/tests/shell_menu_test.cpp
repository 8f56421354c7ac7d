// Menus as shared data: changes reach whoever renders them.
#include <gtest/gtest.h>

#include "velto/tray.hpp"

namespace velto {
namespace {

// The subscriber is called once per change, whether to an item's text or to the list itself.
TEST(Menu, KeepsOrderAndTellsRenderersOfChanges) {
    auto menu = Menu::with_items(
        "tray", {MenuItem::normal("open", "Open"), MenuItem::normal("close", "Close"),
                 MenuItem::normal("quit", "Quit")});
    int changes = 0;
    menu->subscribe([&] { ++changes; });
    std::vector<std::string> ids;
    for (auto& i : menu->items()) ids.push_back(i->id());
    EXPECT_EQ(ids, (std::vector<std::string>{"open", "close", "quit"}));

    menu->get("close")->set_text("Hide");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(menu->get("close")->text(), "Hide");

    auto removed = menu->get("open");
    EXPECT_TRUE(menu->remove(removed.get()));
    EXPECT_EQ(changes, 2);
    // Once removed, the item stops notifying the menu's subscribers, so the count stays at 2.
    removed->set_enabled(false);  // no longer in the menu: nobody re-renders
    EXPECT_EQ(changes, 2);
    // After the removal the menu holds two items, so index 9 is refused; index 1 places the
    // separator between "close" and "quit".
    EXPECT_FALSE(menu->insert(MenuItem::separator(), 9));
    EXPECT_TRUE(menu->insert(MenuItem::separator(), 1));
    EXPECT_EQ(menu->items().at(1)->kind(), MenuItem::Kind::Separator);
    // With three items, valid indexes run from 0 to 2, so index 3 is refused.
    EXPECT_FALSE(menu->remove_at(3));
    EXPECT_EQ(menu->get("nope"), nullptr);
}

TEST(Image, DecodesPngAndRejectsGarbage) {
    // 1x1 red PNG.
    const std::uint8_t png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
        0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x08,
        0xd7, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xdd, 0x8d,
        0xb0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    std::string why;
    // On success the image holds 4 bytes per pixel in RGBA order; on failure it is empty and why
    // is filled in.
    auto img = decode_image(png, &why);
    ASSERT_TRUE(img) << why;
    EXPECT_EQ(img->width, 1u);
    EXPECT_EQ(img->height, 1u);
    EXPECT_EQ(img->rgba, (Bytes{255, 0, 0, 255}));

    const std::uint8_t junk[] = {1, 2, 3, 4};
    EXPECT_FALSE(decode_image(junk, &why));
    EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace velto
