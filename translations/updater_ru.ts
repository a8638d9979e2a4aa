<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>Updater</name>
    <message>
        <location filename="../src/window/updaterform.cpp" line="52"/>
        <source>Updater</source>
        <translation>Обновление</translation>
    </message>
    <message>
        <location filename="../src/window/updaterform.cpp" line="53"/>
        <source>Search</source>
        <translation>Поиск</translation>
    </message>
    <message>
        <location filename="../src/window/updaterform.cpp" line="54"/>
        <source>Download</source>
        <translation>Загрузить</translation>
    </message>
    <message>
        <location filename="../src/window/updaterform.cpp" line="55"/>
        <source>Install</source>
        <translation>Установить</translation>
    </message>
    <message>
        <location filename="../src/window/updaterform.cpp" line="56"/>
        <source>About</source>
        <translation>О программе</translation>
    </message>
</context>
</TS>
