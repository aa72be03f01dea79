#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace inventory {

class Item {
 public:
  Item(std::string name, double price) : name_(std::move(name)), price_(price) {}
  virtual ~Item() = default;

  const std::string& name() const { return name_; }
  virtual double price() const { return price_; }

 private:
  std::string name_;
  double price_;
};

class DiscountedItem : public Item {
 public:
  DiscountedItem(std::string name, double price, double discount)
      : Item(std::move(name), price), discount_(discount) {}
  double price() const override { return Item::price() * (1.0 - discount_); }

 private:
  double discount_;
};

template <typename T>
class Registry {
 public:
  void add(std::unique_ptr<T> item) { items_.push_back(std::move(item)); }

  template <typename Predicate>
  std::vector<const T*> select(Predicate predicate) const {
    std::vector<const T*> found;
    for (const auto& item : items_) {
      if (predicate(*item)) found.push_back(item.get());
    }
    return found;
  }

  size_t size() const noexcept { return items_.size(); }

 private:
  std::vector<std::unique_ptr<T>> items_;
};

}  // namespace inventory

int main() {
  using inventory::DiscountedItem;
  using inventory::Item;
  inventory::Registry<Item> registry;
  registry.add(std::make_unique<Item>("lamp", 30.0));
  registry.add(std::make_unique<DiscountedItem>("chair", 80.0, 0.25));
  registry.add(std::make_unique<Item>("desk", 150.0));

  std::map<std::string, double> prices;
  for (const Item* item : registry.select([](const Item& i) { return i.price() < 100.0; })) {
    prices[item->name()] = item->price();
  }
  auto cheapest = std::min_element(prices.begin(), prices.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
  if (cheapest != prices.end()) {
    std::cout << "cheapest: " << cheapest->first << " at " << cheapest->second << std::endl;
  }
  for (const auto& [name, price] : prices) std::cout << name << ": " << price << '\n';
  return 0;
}
