<?xml version="1.0" encoding="UTF-8"?>
<!-- Dives entered by hand in a table: one dive per line, the caller names the columns (a
     negative number means there is no such column; the cylinder columns count from 1). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:exsl="http://exslt.org/common" xmlns:str="http://exslt.org/strings"
                exclude-result-prefixes="exsl str">
  <xsl:include href="commonTemplates.xsl"/>
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <xsl:param name="numberField" select="-1"/>
  <xsl:param name="dateField" select="-1"/>
  <xsl:param name="timeField" select="-1"/>
  <xsl:param name="durationField" select="-1"/>
  <xsl:param name="tagsField" select="-1"/>
  <xsl:param name="locationField" select="-1"/>
  <xsl:param name="gpsField" select="-1"/>
  <xsl:param name="maxDepthField" select="-1"/>
  <xsl:param name="meanDepthField" select="-1"/>
  <xsl:param name="divemasterField" select="-1"/>
  <xsl:param name="buddyField" select="-1"/>
  <xsl:param name="suitField" select="-1"/>
  <xsl:param name="notesField" select="-1"/>
  <xsl:param name="weightField" select="-1"/>
  <xsl:param name="airtempField" select="-1"/>
  <xsl:param name="watertempField" select="-1"/>
  <xsl:param name="cylindersizeField" select="-1"/>
  <xsl:param name="startpressureField" select="-1"/>
  <xsl:param name="endpressureField" select="-1"/>
  <xsl:param name="o2Field" select="-1"/>
  <xsl:param name="heField" select="-1"/>
  <xsl:param name="datefmt" select="''"/>
  <xsl:param name="durationfmt" select="0"/>
  <xsl:param name="units" select="0"/>
  <xsl:param name="separatorIndex" select="1"/>
  <xsl:param name="date" select="''"/>
  <xsl:param name="time" select="''"/>

  <xsl:variable name="fs">
    <xsl:call-template name="fieldSeparator">
      <xsl:with-param name="index" select="$separatorIndex"/>
    </xsl:call-template>
  </xsl:variable>
  <xsl:variable name="imperial" select="string($units) != '0'"/>

  <xsl:template match="/">
    <xsl:variable name="records">
      <xsl:call-template name="csvRecords">
        <xsl:with-param name="text" select="string(/*)"/>
      </xsl:call-template>
    </xsl:variable>
    <divelog program="tolvenmark-import" version="2">
      <dives>
        <xsl:for-each select="exsl:node-set($records)/r">
          <xsl:variable name="cells">
            <xsl:call-template name="csvFields">
              <xsl:with-param name="line" select="string(.)"/>
            </xsl:call-template>
          </xsl:variable>
          <xsl:call-template name="dive">
            <xsl:with-param name="cells" select="exsl:node-set($cells)/f"/>
          </xsl:call-template>
        </xsl:for-each>
      </dives>
    </divelog>
  </xsl:template>

  <!-- Cell index (from 0) of a line split into cells, blanks trimmed; nothing for an absent
       column. -->
  <xsl:template name="field">
    <xsl:param name="index"/>
    <xsl:param name="cells"/>
    <xsl:if test="$index &gt;= 0">
      <xsl:value-of select="normalize-space($cells[$index + 1])"/>
    </xsl:if>
  </xsl:template>

  <xsl:template name="numberField">
    <xsl:param name="index"/>
    <xsl:param name="cells"/>
    <xsl:if test="$index &gt;= 0">
      <xsl:call-template name="csvNumber">
        <xsl:with-param name="value" select="string($cells[$index + 1])"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <xsl:template name="text">
    <xsl:param name="element"/>
    <xsl:param name="index"/>
    <xsl:param name="cells"/>
    <xsl:variable name="value">
      <xsl:call-template name="field">
        <xsl:with-param name="index" select="$index"/>
        <xsl:with-param name="cells" select="$cells"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:if test="$value != ''">
      <xsl:element name="{$element}">
        <xsl:value-of select="$value"/>
      </xsl:element>
    </xsl:if>
  </xsl:template>

  <xsl:template name="dive">
    <xsl:param name="cells"/>
    <xsl:variable name="numberText">
      <xsl:call-template name="field">
        <xsl:with-param name="index" select="$numberField"/>
        <xsl:with-param name="cells" select="$cells"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="day">
      <xsl:choose>
        <xsl:when test="$dateField &gt;= 0">
          <xsl:call-template name="csvDate">
            <xsl:with-param name="value">
              <xsl:call-template name="field">
                <xsl:with-param name="index" select="$dateField"/>
                <xsl:with-param name="cells" select="$cells"/>
              </xsl:call-template>
            </xsl:with-param>
            <xsl:with-param name="format" select="$datefmt"/>
          </xsl:call-template>
        </xsl:when>
        <xsl:when test="string-length($date) = 8">
          <xsl:value-of select="concat(substring($date, 1, 4), '-', substring($date, 5, 2), '-', substring($date, 7, 2))"/>
        </xsl:when>
      </xsl:choose>
    </xsl:variable>
    <!-- With a number column the number picks the dive lines; without one, a date column does,
         so that a title line is no dive. -->
    <xsl:if test="($numberField &gt;= 0 and $numberText != '' and translate($numberText, '0123456789', '') = '')
                  or (not($numberField &gt;= 0) and (not($dateField &gt;= 0) or $day != ''))">
      <dive>
        <xsl:attribute name="number">
          <xsl:choose>
            <xsl:when test="$numberField &gt;= 0">
              <xsl:value-of select="number($numberText)"/>
            </xsl:when>
            <xsl:otherwise>0</xsl:otherwise>
          </xsl:choose>
        </xsl:attribute>
        <xsl:if test="$day != ''">
          <xsl:attribute name="date">
            <xsl:value-of select="$day"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:call-template name="startTime">
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
        <xsl:call-template name="duration">
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
        <xsl:variable name="tags">
          <xsl:call-template name="field">
            <xsl:with-param name="index" select="$tagsField"/>
            <xsl:with-param name="cells" select="$cells"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:if test="$tags != ''">
          <xsl:attribute name="tags">
            <xsl:value-of select="$tags"/>
          </xsl:attribute>
        </xsl:if>
        <divecomputer deviceid="ffffffff" model="csv"/>
        <xsl:call-template name="location">
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
        <xsl:call-template name="temperatures">
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
        <xsl:call-template name="cylinder">
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
        <xsl:call-template name="depths">
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
        <xsl:call-template name="text">
          <xsl:with-param name="element" select="'divemaster'"/>
          <xsl:with-param name="index" select="$divemasterField"/>
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
        <xsl:call-template name="text">
          <xsl:with-param name="element" select="'buddy'"/>
          <xsl:with-param name="index" select="$buddyField"/>
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
        <xsl:call-template name="text">
          <xsl:with-param name="element" select="'suit'"/>
          <xsl:with-param name="index" select="$suitField"/>
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
        <xsl:if test="$notesField &gt;= 0">
          <xsl:variable name="notes" select="string($cells[$notesField + 1])"/>
          <xsl:if test="normalize-space($notes) != ''">
            <notes>
              <xsl:value-of select="$notes"/>
            </notes>
          </xsl:if>
        </xsl:if>
        <xsl:variable name="weight">
          <xsl:call-template name="numberField">
            <xsl:with-param name="index" select="$weightField"/>
            <xsl:with-param name="cells" select="$cells"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:if test="$weight != '' and $weight &gt; 0">
          <weightsystem description="imported">
            <xsl:attribute name="weight">
              <xsl:choose>
                <xsl:when test="$imperial">
                  <xsl:value-of select="format-number($weight div 2.2046, '#.##')"/>
                </xsl:when>
                <xsl:otherwise>
                  <xsl:value-of select="$weight"/>
                </xsl:otherwise>
              </xsl:choose>
              <xsl:text> kg</xsl:text>
            </xsl:attribute>
          </weightsystem>
        </xsl:if>
      </dive>
    </xsl:if>
  </xsl:template>

  <!-- "9:30 PM" is 21:30, "12:15 AM" 0:15; without a time column the time parameter holds it. -->
  <xsl:template name="startTime">
    <xsl:param name="cells"/>
    <xsl:variable name="text">
      <xsl:choose>
        <xsl:when test="$timeField &gt;= 0">
          <xsl:call-template name="field">
            <xsl:with-param name="index" select="$timeField"/>
            <xsl:with-param name="cells" select="$cells"/>
          </xsl:call-template>
        </xsl:when>
        <xsl:when test="string-length($time) &gt;= 5">
          <xsl:value-of select="concat(substring($time, 2, 2), ':', substring($time, 4, 2))"/>
        </xsl:when>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="pm" select="contains($text, 'PM') or contains($text, 'pm')"/>
    <xsl:variable name="am" select="contains($text, 'AM') or contains($text, 'am')"/>
    <xsl:variable name="clock" select="normalize-space(translate($text, 'APMapm', ''))"/>
    <xsl:if test="$clock != ''">
      <xsl:attribute name="time">
        <xsl:choose>
          <xsl:when test="($am or $pm) and contains($clock, ':') and floor(substring-before($clock, ':')) = substring-before($clock, ':')">
            <xsl:value-of select="concat(substring-before($clock, ':') mod 12 + 12 * $pm, ':', substring-after($clock, ':'))"/>
          </xsl:when>
          <xsl:otherwise>
            <xsl:value-of select="$clock"/>
          </xsl:otherwise>
        </xsl:choose>
      </xsl:attribute>
    </xsl:if>
  </xsl:template>

  <!-- "h:mm:ss" becomes minutes and seconds; with durationfmt 1 a plain number is minutes;
       anything else with a digit in it is passed on as it is. -->
  <xsl:template name="duration">
    <xsl:param name="cells"/>
    <xsl:variable name="text">
      <xsl:call-template name="field">
        <xsl:with-param name="index" select="$durationField"/>
        <xsl:with-param name="cells" select="$cells"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="rest" select="substring-after($text, ':')"/>
    <xsl:variable name="seconds">
      <xsl:choose>
        <xsl:when test="contains($rest, ':')">
          <xsl:call-template name="csvSeconds">
            <xsl:with-param name="value" select="$text"/>
          </xsl:call-template>
        </xsl:when>
        <xsl:when test="string($durationfmt) = '1' and not(contains($text, ':'))">
          <xsl:variable name="minutes">
            <xsl:call-template name="csvNumber">
              <xsl:with-param name="value" select="$text"/>
            </xsl:call-template>
          </xsl:variable>
          <xsl:if test="$minutes != ''">
            <xsl:value-of select="round($minutes * 60)"/>
          </xsl:if>
        </xsl:when>
      </xsl:choose>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="$seconds != ''">
        <xsl:attribute name="duration">
          <xsl:call-template name="sec2time">
            <xsl:with-param name="timeSec" select="$seconds"/>
          </xsl:call-template>
          <xsl:text> min</xsl:text>
        </xsl:attribute>
      </xsl:when>
      <xsl:when test="translate($text, '0123456789', '') != $text and (string($durationfmt) != '1' or contains($text, ':'))
                      and not(contains($rest, ':'))">
        <xsl:attribute name="duration">
          <xsl:value-of select="$text"/>
        </xsl:attribute>
      </xsl:when>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="location">
    <xsl:param name="cells"/>
    <xsl:variable name="name">
      <xsl:call-template name="field">
        <xsl:with-param name="index" select="$locationField"/>
        <xsl:with-param name="cells" select="$cells"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="gps">
      <xsl:call-template name="field">
        <xsl:with-param name="index" select="$gpsField"/>
        <xsl:with-param name="cells" select="$cells"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:if test="concat($name, $gps) != ''">
      <location>
        <xsl:if test="$gps != ''">
          <xsl:attribute name="gps">
            <xsl:value-of select="$gps"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:value-of select="$name"/>
      </location>
    </xsl:if>
  </xsl:template>

  <xsl:template name="temperatures">
    <xsl:param name="cells"/>
    <xsl:variable name="air">
      <xsl:call-template name="numberField">
        <xsl:with-param name="index" select="$airtempField"/>
        <xsl:with-param name="cells" select="$cells"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="water">
      <xsl:call-template name="numberField">
        <xsl:with-param name="index" select="$watertempField"/>
        <xsl:with-param name="cells" select="$cells"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:if test="concat($air, $water) != ''">
      <divetemperature>
        <xsl:if test="$air != ''">
          <xsl:attribute name="air">
            <xsl:call-template name="celsius">
              <xsl:with-param name="value" select="$air"/>
            </xsl:call-template>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$water != ''">
          <xsl:attribute name="water">
            <xsl:call-template name="celsius">
              <xsl:with-param name="value" select="$water"/>
            </xsl:call-template>
          </xsl:attribute>
        </xsl:if>
      </divetemperature>
    </xsl:if>
  </xsl:template>

  <xsl:template name="celsius">
    <xsl:param name="value"/>
    <xsl:choose>
      <xsl:when test="$imperial">
        <xsl:value-of select="format-number(($value - 32) * 5 div 9, '0.#')"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="$value"/>
      </xsl:otherwise>
    </xsl:choose>
    <xsl:text> C</xsl:text>
  </xsl:template>

  <xsl:template name="cylinder">
    <xsl:param name="cells"/>
    <xsl:variable name="size">
      <xsl:if test="$cylindersizeField &gt; 0">
        <xsl:call-template name="numberField">
          <xsl:with-param name="index" select="$cylindersizeField"/>
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
      </xsl:if>
    </xsl:variable>
    <xsl:variable name="start">
      <xsl:if test="$startpressureField &gt; 0">
        <xsl:call-template name="numberField">
          <xsl:with-param name="index" select="$startpressureField"/>
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
      </xsl:if>
    </xsl:variable>
    <xsl:variable name="end">
      <xsl:if test="$endpressureField &gt; 0">
        <xsl:call-template name="numberField">
          <xsl:with-param name="index" select="$endpressureField"/>
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
      </xsl:if>
    </xsl:variable>
    <xsl:variable name="o2">
      <xsl:if test="$o2Field &gt; 0">
        <xsl:call-template name="numberField">
          <xsl:with-param name="index" select="$o2Field"/>
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
      </xsl:if>
    </xsl:variable>
    <xsl:variable name="he">
      <xsl:if test="$heField &gt; 0">
        <xsl:call-template name="numberField">
          <xsl:with-param name="index" select="$heField"/>
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
      </xsl:if>
    </xsl:variable>
    <xsl:if test="concat($size, $start, $end, $o2, $he) != ''">
      <cylinder>
        <xsl:if test="$size != ''">
          <xsl:attribute name="size">
            <xsl:choose>
              <xsl:when test="$imperial">
                <xsl:value-of select="format-number($size * 14.7 div 3000 div 0.035315, '0.0')"/>
              </xsl:when>
              <xsl:otherwise>
                <xsl:value-of select="$size"/>
              </xsl:otherwise>
            </xsl:choose>
            <xsl:text> l</xsl:text>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$start != ''">
          <xsl:attribute name="start">
            <xsl:call-template name="bar">
              <xsl:with-param name="value" select="$start"/>
            </xsl:call-template>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$end != ''">
          <xsl:attribute name="end">
            <xsl:call-template name="bar">
              <xsl:with-param name="value" select="$end"/>
            </xsl:call-template>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$o2 != ''">
          <xsl:attribute name="o2">
            <xsl:value-of select="$o2"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$he != ''">
          <xsl:attribute name="he">
            <xsl:value-of select="$he"/>
          </xsl:attribute>
        </xsl:if>
      </cylinder>
    </xsl:if>
  </xsl:template>

  <xsl:template name="bar">
    <xsl:param name="value"/>
    <xsl:choose>
      <xsl:when test="$imperial">
        <xsl:value-of select="format-number($value div 14.5037738, '0.#')"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="$value"/>
      </xsl:otherwise>
    </xsl:choose>
    <xsl:text> bar</xsl:text>
  </xsl:template>

  <xsl:template name="depths">
    <xsl:param name="cells"/>
    <xsl:variable name="max">
      <xsl:call-template name="numberField">
        <xsl:with-param name="index" select="$maxDepthField"/>
        <xsl:with-param name="cells" select="$cells"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="mean">
      <xsl:call-template name="numberField">
        <xsl:with-param name="index" select="$meanDepthField"/>
        <xsl:with-param name="cells" select="$cells"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:if test="concat($max, $mean) != ''">
      <depth>
        <xsl:if test="$max != ''">
          <xsl:attribute name="max">
            <xsl:call-template name="metres">
              <xsl:with-param name="value" select="$max"/>
            </xsl:call-template>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$mean != ''">
          <xsl:attribute name="mean">
            <xsl:call-template name="metres">
              <xsl:with-param name="value" select="$mean"/>
            </xsl:call-template>
          </xsl:attribute>
        </xsl:if>
      </depth>
    </xsl:if>
  </xsl:template>

  <xsl:template name="metres">
    <xsl:param name="value"/>
    <xsl:choose>
      <xsl:when test="$imperial">
        <xsl:value-of select="format-number($value * 0.3048, '0.##')"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="$value"/>
      </xsl:otherwise>
    </xsl:choose>
    <xsl:text> m</xsl:text>
  </xsl:template>
</xsl:stylesheet>
