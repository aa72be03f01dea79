package com.example.orders;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;

public class OrderService {
    private final Map<Long, Order> orders = new HashMap<>();
    private long nextId = 1L;

    public static class Order {
        private final long id;
        private final String customer;
        private final List<String> lines = new ArrayList<>();
        private boolean shipped;

        public Order(long id, String customer) {
            this.id = id;
            this.customer = customer;
        }

        public long getId() {
            return id;
        }

        public String getCustomer() {
            return customer;
        }

        public List<String> getLines() {
            return lines;
        }

        public boolean isShipped() {
            return shipped;
        }

        public void markShipped() {
            this.shipped = true;
        }
    }

    public synchronized Order create(String customer) {
        if (customer == null || customer.isEmpty()) {
            throw new IllegalArgumentException("customer must not be empty");
        }
        Order order = new Order(nextId++, customer);
        orders.put(order.getId(), order);
        return order;
    }

    public synchronized Optional<Order> find(long id) {
        return Optional.ofNullable(orders.get(id));
    }

    public synchronized int shipAll(String customer) {
        int shipped = 0;
        for (Order order : orders.values()) {
            if (order.getCustomer().equals(customer) && !order.isShipped()) {
                order.markShipped();
                shipped++;
            }
        }
        return shipped;
    }

    public static void main(String[] args) {
        OrderService service = new OrderService();
        Order first = service.create("acme");
        first.getLines().add("bolts x 100");
        service.create("acme").getLines().add("nuts x 40");
        System.out.println("shipped " + service.shipAll("acme") + " orders");
        service.find(first.getId()).ifPresent(o -> System.out.println(o.getLines()));
    }
}
