// The camera panel on the main thread: the rectangle texture and texel coordinates made
// for each newly opened camera, and the per-frame upload and draw of the picture.
// Needs the unit quad's position buffer and the common viewpoint of the scene set-up.
#include <GL/glew.h>

#include "app/murmurglow.h"

void QV_Murmurglow::rebuildCameraTexture() {
    if (!cameraTextureStale.load())
        return;
    {
        std::lock_guard<std::mutex> hold(pictureMutex);
        // A failed switch may have withdrawn the hand-over while this thread waited.
        if (!cameraTextureStale.load())
            return;
        if (cameraTexture != 0)
            glDeleteTextures(1, &cameraTexture);
        glGenTextures(1, &cameraTexture);
        glBindTexture(GL_TEXTURE_RECTANGLE, cameraTexture);
        glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, panelWidth, panelHeight, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, picture);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP);
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);

        const float w = static_cast<float>(panelWidth);
        const float h = static_cast<float>(panelHeight);
        const float coords[6][2] = {{0.0f, h}, {0.0f, 0.0f}, {w, h},
                                    {w, h},    {0.0f, 0.0f}, {w, 0.0f}};
        for (int i = 0; i < 6; ++i) {
            panelTexCoords[i][0] = coords[i][0];
            panelTexCoords[i][1] = coords[i][1];
        }
        if (panelTexCoordBuffer != 0)
            glDeleteBuffers(1, &panelTexCoordBuffer);
        glGenBuffers(1, &panelTexCoordBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, panelTexCoordBuffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof panelTexCoords, panelTexCoords, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);

        cameraActive.store(true);
        cameraTextureStale.store(false);
    }
    printStatus();
}

void QV_Murmurglow::drawCameraPanel() {
    const int32_t current = currentCamera.load();
    if (!cameraActive.load() || current < 0 || current >= static_cast<int32_t>(cameras.size()))
        return;

    std::unique_lock<std::mutex> hold(pictureMutex);
    // A switch may have replaced the picture since the test above, with one whose size
    // the texture does not have yet; it clears cameraActive in that same hold.
    if (!cameraActive.load())
        return;
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    applyViewpoint();
    glTranslatef(0.0f, 6.0f, -6.0f);
    // Half a turn about the z axis: the camera's top row comes to the top and its first
    // column to the viewer's right, so people in front of the camera see themselves as
    // in a mirror, and the panel still faces the viewer past back-face culling.
    glRotatef(180.0f, 0.0f, 0.0f, 1.0f);
    glScalef(6.66f, (static_cast<float>(panelHeight) * 6.66f) / static_cast<float>(panelWidth),
             1.0f);

    glLineWidth(1.0f);
    glEnable(GL_TEXTURE_RECTANGLE);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glBindTexture(GL_TEXTURE_RECTANGLE, cameraTexture);
    glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, panelWidth, panelHeight, GL_RGBA,
                    GL_UNSIGNED_BYTE, picture);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glBindBuffer(GL_ARRAY_BUFFER, quadPositionBuffer);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, panelTexCoordBuffer);
    hold.unlock();

    glTexCoordPointer(2, GL_FLOAT, 0, nullptr);
    glDrawArrays(GL_TRIANGLES, 0, 6);

    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisable(GL_TEXTURE_RECTANGLE);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}
