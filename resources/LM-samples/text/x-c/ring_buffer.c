#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>

#define RING_CAPACITY 256

struct ring_buffer {
    unsigned char data[RING_CAPACITY];
    size_t head;
    size_t tail;
    size_t count;
};

static void ring_init(struct ring_buffer *ring)
{
    memset(ring, 0, sizeof(*ring));
}

static int ring_push(struct ring_buffer *ring, unsigned char value)
{
    if (ring->count == RING_CAPACITY)
        return -ENOSPC;
    ring->data[ring->head] = value;
    ring->head = (ring->head + 1) % RING_CAPACITY;
    ring->count++;
    return 0;
}

static int ring_pop(struct ring_buffer *ring, unsigned char *value)
{
    if (ring->count == 0)
        return -EAGAIN;
    *value = ring->data[ring->tail];
    ring->tail = (ring->tail + 1) % RING_CAPACITY;
    ring->count--;
    return 0;
}

typedef struct node {
    char *key;
    int value;
    struct node *next;
} node_t;

static node_t *list_prepend(node_t *head, const char *key, int value)
{
    node_t *item = malloc(sizeof(node_t));
    if (item == NULL)
        return head;
    item->key = strdup(key);
    item->value = value;
    item->next = head;
    return item;
}

static void list_free(node_t *head)
{
    while (head != NULL) {
        node_t *next = head->next;
        free(head->key);
        free(head);
        head = next;
    }
}

int main(int argc, char **argv)
{
    struct ring_buffer ring;
    node_t *list = NULL;
    unsigned char byte;
    int i;

    ring_init(&ring);
    for (i = 1; i < argc; i++) {
        list = list_prepend(list, argv[i], (int)strlen(argv[i]));
        if (ring_push(&ring, (unsigned char)argv[i][0]) != 0)
            fprintf(stderr, "ring is full at %d\n", i);
    }
    while (ring_pop(&ring, &byte) == 0)
        printf("%c\n", byte);
    for (node_t *it = list; it != NULL; it = it->next)
        printf("%s=%d\n", it->key, it->value);
    list_free(list);
    return EXIT_SUCCESS;
}
