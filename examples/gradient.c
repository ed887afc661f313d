/* Encodes a 256 x 192 colour gradient held in memory into gradient.jpg in the current
 * folder.
 *
 *   cc gradient.c $(pkg-config --cflags --libs tk) -o gradient && ./gradient
 */
#include <stdio.h>
#include <stdlib.h>
#include <tk/tk.h>

int main(void) {
    enum { width = 256, height = 192 };
    static unsigned char pixels[height][width * 3];
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels[y][3 * x + 0] = (unsigned char)x;                    /* red grows to the right */
            pixels[y][3 * x + 1] = (unsigned char)(y * 255 / (height - 1)); /* green grows downwards */
            pixels[y][3 * x + 2] = (unsigned char)(255 - x);            /* blue fades to the right */
        }
    }

    tk_options options;
    tk_options_init(&options);
    options.quality = 85;

    const tk_image image = {&pixels[0][0], width * 3, width, height};
    tk_encoder* encoder = tk_encoder_create();
    if (encoder == NULL) return 1;
    unsigned char* jpeg = NULL;
    size_t size = 0;
    if (tk_encode_to_memory(encoder, &options, &image, &jpeg, &size) != TK_OK) {
        fprintf(stderr, "gradient: %s\n", tk_encoder_message(encoder));
        tk_encoder_destroy(encoder);
        return 1;
    }
    tk_encoder_destroy(encoder);

    FILE* file = fopen("gradient.jpg", "wb");
    const int written = file != NULL && fwrite(jpeg, 1, size, file) == size;
    tk_free(jpeg);
    if (file == NULL || fclose(file) != 0 || !written) {
        perror("gradient.jpg");
        return 1;
    }
    printf("gradient.jpg: %zu bytes\n", size);
    return 0;
}
