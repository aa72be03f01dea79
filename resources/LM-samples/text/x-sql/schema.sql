-- Customers, their orders and the lines of each order.
CREATE TABLE IF NOT EXISTS customers (
    id INTEGER PRIMARY KEY,
    name VARCHAR(200) NOT NULL,
    email VARCHAR(320) UNIQUE,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS orders (
    id INTEGER PRIMARY KEY,
    customer_id INTEGER NOT NULL REFERENCES customers(id) ON DELETE CASCADE,
    status VARCHAR(20) NOT NULL DEFAULT 'open',
    placed_at TIMESTAMP NOT NULL
);

CREATE TABLE IF NOT EXISTS order_lines (
    order_id INTEGER NOT NULL REFERENCES orders(id),
    product VARCHAR(100) NOT NULL,
    quantity INTEGER NOT NULL CHECK (quantity > 0),
    unit_price DECIMAL(10, 2) NOT NULL,
    PRIMARY KEY (order_id, product)
);

CREATE INDEX IF NOT EXISTS orders_by_customer ON orders(customer_id, placed_at);

INSERT INTO customers (id, name, email) VALUES
    (1, 'Acme Ltd', 'buyer@acme.example'),
    (2, 'Globex', 'orders@globex.example');

INSERT INTO orders (id, customer_id, status, placed_at) VALUES
    (10, 1, 'open', '2024-03-01 10:00:00'),
    (11, 2, 'shipped', '2024-03-02 14:30:00');

UPDATE orders SET status = 'shipped' WHERE id = 10 AND status = 'open';

SELECT c.name, COUNT(o.id) AS order_count, SUM(l.quantity * l.unit_price) AS revenue
FROM customers AS c
LEFT JOIN orders AS o ON o.customer_id = c.id
LEFT JOIN order_lines AS l ON l.order_id = o.id
WHERE o.placed_at >= '2024-01-01'
GROUP BY c.name
HAVING COUNT(o.id) > 0
ORDER BY revenue DESC;

DELETE FROM order_lines WHERE quantity = 0;
