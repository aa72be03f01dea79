'use strict';

const TAX_RATE = 0.2;

class Cart {
  constructor(currency = 'EUR') {
    this.currency = currency;
    this.items = new Map();
  }

  add(sku, price, quantity = 1) {
    const current = this.items.get(sku) || { price, quantity: 0 };
    current.quantity += quantity;
    this.items.set(sku, current);
    return this;
  }

  remove(sku) {
    this.items.delete(sku);
    return this;
  }

  get subtotal() {
    let sum = 0;
    for (const { price, quantity } of this.items.values()) {
      sum += price * quantity;
    }
    return sum;
  }

  get total() {
    return Math.round(this.subtotal * (1 + TAX_RATE) * 100) / 100;
  }
}

function formatPrice(amount, currency) {
  return new Intl.NumberFormat('en-GB', { style: 'currency', currency }).format(amount);
}

async function loadPrices(url) {
  const response = await fetch(url);
  if (!response.ok) {
    throw new Error(`request failed: ${response.status}`);
  }
  return response.json();
}

document.addEventListener('DOMContentLoaded', () => {
  const cart = new Cart();
  const button = document.querySelector('#checkout');
  loadPrices('/api/prices')
    .then((prices) => {
      prices.forEach((p) => cart.add(p.sku, p.price));
      button.textContent = `Pay ${formatPrice(cart.total, cart.currency)}`;
    })
    .catch((error) => console.error(error));
  button.addEventListener('click', (event) => {
    event.preventDefault();
    window.location.href = '/checkout?total=' + encodeURIComponent(cart.total);
  });
});

module.exports = { Cart, formatPrice };
