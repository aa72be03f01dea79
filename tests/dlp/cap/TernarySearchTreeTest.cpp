#include "src/dlp/cap/TernarySearchTree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Tree = cf::TernarySearchTree<char, std::less<char>>;
using NodeIndex = Tree::NodeIndex;

static_assert(sizeof(Tree::Node) == 8, "nodes stay at 8 bytes");

NodeIndex find(const Tree& tree, NodeIndex root, const std::string& text) {
  return tree.find(root, text.data(), text.size());
}

TEST(TernarySearchTree, FindsExactlyTheStoredStrings) {
  Tree tree;
  NodeIndex root = Tree::NO_NODE;
  const std::vector<std::string> stored = {"application/pdf", "application/zip", "text/plain", "text", "image/png2",
                                           "a\xe9", "a"};
  for (std::size_t i = 0; i < stored.size(); ++i) {
    root = tree.insertString(root, stored[i].c_str(), static_cast<NodeIndex>(i));
  }
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(i, find(tree, root, stored[i])) << stored[i];
  }
  for (const std::string& absent : std::vector<std::string>{"", "image/png", "image/png22", "application/", "text/plai", "text/plainx",
                                   "Text/plain", "\xe9", std::string("text\0/plain", 11)}) {
    EXPECT_EQ(Tree::NO_NODE, find(tree, root, absent)) << absent;
  }
}

TEST(TernarySearchTree, StoringAStringAgainReplacesItsValue) {
  Tree tree;
  NodeIndex root = tree.insertString(Tree::NO_NODE, "text/plain", 1);
  const std::size_t nodes = tree.size();
  EXPECT_EQ(root, tree.insertString(root, "text/plain", 7));
  EXPECT_EQ(nodes, tree.size());
  EXPECT_EQ(7, find(tree, root, "text/plain"));
}

TEST(TernarySearchTree, TheEmptyStringIsOneTerminalNode) {
  Tree tree;
  const NodeIndex root = tree.insertString(Tree::NO_NODE, "", 3);
  EXPECT_EQ(1u, tree.size());
  EXPECT_EQ(3, find(tree, root, ""));
  EXPECT_EQ(Tree::NO_NODE, find(tree, root, "a"));
}

TEST(TernarySearchTree, AFullTreeAddsNothingAndKeepsWhatItHolds) {
  Tree tree;
  NodeIndex root = Tree::NO_NODE;
  // Each string of 99 distinct bytes after a shared first one adds 100 nodes.
  std::vector<std::string> stored;
  for (int i = 0; tree.size() + 100 <= Tree::MAX_NODES; ++i) {
    std::string text = "k" + std::to_string(100000 + i);
    text.resize(100, 'x');
    root = tree.insertString(root, text.c_str(), static_cast<NodeIndex>(stored.size()));
    stored.push_back(text);
  }
  ASSERT_LE(tree.size(), Tree::MAX_NODES);
  while (tree.size() < Tree::MAX_NODES) {
    std::string filler = "f" + std::to_string(tree.size());
    root = tree.insertString(root, filler.c_str(), 0);
  }
  ASSERT_EQ(Tree::MAX_NODES, tree.size());

  root = tree.insertString(root, "one more", 1);
  EXPECT_EQ(Tree::MAX_NODES, tree.size());
  EXPECT_EQ(Tree::NO_NODE, find(tree, root, "one more"));
  for (std::size_t i = 0; i < stored.size(); ++i) {
    ASSERT_EQ(i, find(tree, root, stored[i])) << stored[i];
  }
}

TEST(TernarySearchTree, ClearEmptiesTheTree) {
  Tree tree;
  tree.insertString(Tree::NO_NODE, "text/plain", 1);
  tree.clear();
  EXPECT_TRUE(tree.empty());
  const NodeIndex root = tree.insertString(Tree::NO_NODE, "a", 2);
  EXPECT_EQ(0, root);
  EXPECT_EQ(2, find(tree, root, "a"));
}

}  // namespace
